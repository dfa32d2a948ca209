// Data references: made from paths, resolved to paths, added to a media and
// handed out, and the movie's default one.
#include "toolbox/DataReferences.h"

#include <algorithm>

#include "platform/FileSystem.h"
#include "toolbox/AliasRecord.h"

DataRefRecord DataRefFromHandle(Handle dataRef, OSType type) {
  DataRefRecord ref;
  ref.type = type;
  const auto size = static_cast<size_t>(GetHandleSize(dataRef));
  const auto* p = reinterpret_cast<const uint8_t*>(*dataRef);
  ref.data.assign(p, p + size);
  if (ref.type == AliasDataHandlerSubType && ref.data.empty()) ref.flags = 1;
  return ref;
}

std::optional<std::string> DataRefPath(const MediaRecord& media, uint32_t dataRefIndex) {
  if (dataRefIndex == 0 || dataRefIndex > media.dataRefs.size()) return std::nullopt;
  const DataRefRecord& ref = media.dataRefs[dataRefIndex - 1];
  const MovieRecord* movie = media.track != nullptr ? media.track->movie : nullptr;
  std::string moviePath;
  if (movie != nullptr) {
    moviePath = movie->storage != nullptr ? movie->storage->path : movie->filePath;
  }
  if (ref.isSelf()) {
    if (moviePath.empty()) return std::nullopt;
    return moviePath;
  }
  if (ref.type == AliasDataHandlerSubType) {
    if (ref.data.empty()) {
      if (moviePath.empty()) return std::nullopt;
      return moviePath;
    }
    return ResolveAliasRecord(ref.data, moviePath);
  }
  if (ref.type == URLDataHandlerSubType) {
    std::string url(ref.data.begin(), std::find(ref.data.begin(), ref.data.end(), uint8_t{0}));
    const std::string prefix = "file://";
    if (url.rfind(prefix, 0) == 0) url = url.substr(prefix.size());
    if (url.empty()) return std::nullopt;
    std::string path = fs_services::percentDecoded(url);
    if (!path.empty() && path[0] != '/' && !moviePath.empty()) {
      const size_t slash = moviePath.rfind('/');
      if (slash != std::string::npos) path = moviePath.substr(0, slash + 1) + path;
    }
    return path;
  }
  return std::nullopt;
}

OSErr NewDataReferenceFromFullPath(const std::string& path, int32_t pathStyle, uint32_t flags,
                                             Handle* outDataRef, OSType* outDataRefType) {
  (void)flags;
  if (outDataRef != nullptr) *outDataRef = nullptr;
  if (outDataRef == nullptr || path.empty()) return SetMoviesError(paramErr);
  // Only POSIX paths (the native style here) are understood.
  if (pathStyle != kQTNativeDefaultPathStyle && pathStyle != 0) return SetMoviesError(paramErr);
  const std::vector<uint8_t> alias = MakeAliasRecord(fs_services::absolutePath(path));
  Handle h = nullptr;
  if (PtrToHand(alias.data(), &h, static_cast<Size>(alias.size())) != noErr || h == nullptr) {
    return SetMoviesError(memFullErr);
  }
  *outDataRef = h;
  if (outDataRefType != nullptr) *outDataRefType = AliasDataHandlerSubType;
  return SetMoviesError(noErr);
}

OSErr NewDataReferenceForOpenFile(const std::string& path, uint64_t inode, int64_t modified, Handle* outDataRef,
                                    OSType* outDataRefType) {
  if (outDataRef != nullptr) *outDataRef = nullptr;
  if (outDataRef == nullptr || path.empty()) return SetMoviesError(paramErr);
  const std::vector<uint8_t> alias = MakeAliasRecordForFile(fs_services::absolutePath(path), inode, modified);
  Handle h = nullptr;
  if (PtrToHand(alias.data(), &h, static_cast<Size>(alias.size())) != noErr || h == nullptr) {
    return SetMoviesError(memFullErr);
  }
  *outDataRef = h;
  if (outDataRefType != nullptr) *outDataRefType = AliasDataHandlerSubType;
  return SetMoviesError(noErr);
}

std::string GetDataReferencePath(Handle dataRef, OSType dataRefType) {
  if (dataRef == nullptr || *dataRef == nullptr) {
    SetMoviesError(paramErr);
    return "";
  }
  const auto size = static_cast<size_t>(GetHandleSize(dataRef));
  const auto* p = reinterpret_cast<const uint8_t*>(*dataRef);
  std::vector<uint8_t> data(p, p + size);
  SetMoviesError(noErr);
  if (dataRefType == AliasDataHandlerSubType) return AliasRecordPath(data).value_or("");
  if (dataRefType == URLDataHandlerSubType) {
    // Resolved the same way as a media's reference, without a movie folder.
    MediaRecord media;
    DataRefRecord ref;
    ref.type = URLDataHandlerSubType;
    ref.data = std::move(data);
    media.dataRefs.push_back(std::move(ref));
    return DataRefPath(media, 1).value_or("");
  }
  SetMoviesError(paramErr);
  return "";
}

OSErr GetMovieDefaultDataRef(Movie theMovie, Handle* outDataRef, OSType* outDataRefType) {
  if (outDataRef != nullptr) *outDataRef = nullptr;
  if (outDataRefType != nullptr) *outDataRefType = 0;
  if (theMovie == nullptr || outDataRef == nullptr) return SetMoviesError(paramErr);
  // A movie made in memory and never stored has no default data reference.
  if (theMovie->filePath.empty()) return SetMoviesError(noErr);
  OSType type = 0;
  const OSErr err = NewDataReferenceFromFullPath(theMovie->filePath, kQTNativeDefaultPathStyle, 0,
                                                           outDataRef, &type);
  if (err != noErr) return SetMoviesError(err);
  if (outDataRefType != nullptr) *outDataRefType = type;
  return SetMoviesError(noErr);
}

OSErr AddMediaDataRef(Media theMedia, int16_t* index, Handle dataRef, OSType dataRefType) {
  if (index != nullptr) *index = 0;
  if (theMedia == nullptr || dataRef == nullptr || *dataRef == nullptr || dataRefType == 0) {
    return SetMoviesError(paramErr);
  }
  // A sample description names its reference in 16 bits.
  if (theMedia->dataRefs.size() >= kMaxDataRefs) return SetMoviesError(badDataRefIndex);
  theMedia->dataRefs.push_back(DataRefFromHandle(dataRef, dataRefType));
  if (index != nullptr) *index = static_cast<int16_t>(static_cast<uint16_t>(theMedia->dataRefs.size()));
  return SetMoviesError(noErr);
}

long GetMediaDataRefCount(Media theMedia) {
  if (theMedia == nullptr) {
    SetMoviesError(paramErr);
    return 0;
  }
  SetMoviesError(noErr);
  return static_cast<long>(theMedia->dataRefs.size());
}

OSErr GetMediaDataRef(Media theMedia, int16_t index, Handle* dataRef, OSType* dataRefType) {
  if (dataRef != nullptr) *dataRef = nullptr;
  if (theMedia == nullptr) return SetMoviesError(paramErr);
  const auto i = static_cast<uint16_t>(index);
  if (i == 0 || i > theMedia->dataRefs.size()) return SetMoviesError(badDataRefIndex);
  const DataRefRecord& ref = theMedia->dataRefs[i - 1];
  if (dataRef != nullptr) {
    Handle h = nullptr;
    if (PtrToHand(ref.data.data(), &h, static_cast<Size>(ref.data.size())) != noErr) {
      return SetMoviesError(memFullErr);
    }
    *dataRef = h;
  }
  if (dataRefType != nullptr) *dataRefType = ref.type;
  return SetMoviesError(noErr);
}
