// Writing an existing movie elsewhere: flattened into a new self-contained
// file, saved into a new storage referring to its media where they are, and
// its header as bytes in a handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "platform/ByteOrder.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/Log.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/MovieModel.h"
#include "toolbox/DataReferences.h"
#include "toolbox/FileLayout.h"
#include "toolbox/Flatten.h"
#include "toolbox/MoovReader.h"
#include "toolbox/MoovWriter.h"
#include "toolbox/SampleTables.h"
#include "toolbox/Storage.h"

namespace {

constexpr size_t kCopyBlock = size_t{4} << 20;

// Where the bytes of one chunk come from when a movie is flattened.
struct ChunkSource {
  const std::vector<uint8_t>* pending = nullptr;  // bytes kept in memory
  std::string path;                               // else this file
  const MediaRecord* media = nullptr;             // whose data reference names it
  uint32_t descriptionIndex = 0;
  bool otherFile = false;                         // not the movie's own
  bool oneSample = false;                         // the chunk is one sample
  std::optional<uint64_t> device;                 // the file's, when it could be looked at
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The device each source file is on, looked at once per file.
void noteDevices(std::vector<std::vector<ChunkSource>>& sources) {
  std::string lastPath;
  std::optional<uint64_t> lastDevice;
  for (auto& track : sources) {
    for (auto& src : track) {
      if (src.pending != nullptr) continue;
      if (src.path != lastPath) {
        lastPath = src.path;
        struct stat st {};
        lastDevice = ::stat(src.path.c_str(), &st) == 0 ? std::optional<uint64_t>(st.st_dev) : std::nullopt;
      }
      src.device = lastDevice;
    }
  }
}

// The block size of the file system a chunk shares its source's blocks on;
// 0 when it can't, and it follows the previous chunk. A chunk that shares
// lies as far past a block boundary as it does in its source (the source's
// bytes before it in that block become unreferenced bytes of 'mdat').
uint64_t shareAlignment(const fileio::RangeCopier& copier, const ChunkSource& src) {
  if (src.pending != nullptr || !src.device) return 0;
  const uint64_t block = copier.shareBlockSize(fileio::CopySource{-1, *src.device});
  return block > 0 && src.size >= block ? block : 0;
}


// Rewrites one media to hold its data in the flattened file: one self
// reference, every description naming it, identical descriptions merged.
// Sources are worked out from the original media, before any change.
OSErr planMedia(const MediaRecord& original, MediaRecord& media, std::vector<ChunkSource>* sources,
                std::string* problem) {
  sources->clear();
  for (size_t c = 0; c < original.chunks.size(); ++c) {
    const ChunkRecord& chunk = original.chunks[c];
    ChunkSource src;
    src.size = ChunkByteSize(original, chunk);
    src.offset = chunk.offset;
    const PendingSampleData* kept = nullptr;
    for (const auto& p : original.pending) {
      if (p.chunkIndex == c) kept = &p;
    }
    if (kept != nullptr) {
      if (kept->bytes.size() < src.size) {
        *problem = "sample bytes kept in memory are incomplete";
        return invalidMedia;
      }
      src.pending = &kept->bytes;
      src.offset = 0;
    } else {
      if (chunk.descriptionIndex == 0 || chunk.descriptionIndex > original.descriptions.size() ||
          original.descriptions[chunk.descriptionIndex - 1].size() < 16) {
        *problem = "a chunk names a sample description that is not there";
        return badImageDescription;
      }
      const uint16_t ref = bytes::loadBE16(original.descriptions[chunk.descriptionIndex - 1].data() + 14);
      const auto path = DataRefPath(original, ref);
      if (!path) {
        *problem = "data reference " + std::to_string(ref) + " can't be resolved to a file";
        return ref == 0 || ref > original.dataRefs.size() ? badDataRefIndex : couldNotResolveDataRef;
      }
      src.path = *path;
      src.media = &original;
      src.descriptionIndex = chunk.descriptionIndex;
      src.otherFile = NamesOtherFile(original, ref, *path);
      src.oneSample = chunk.sampleCount == 1;
    }
    sources->push_back(std::move(src));
  }

  DataRefRecord self;
  self.type = AliasDataHandlerSubType;
  self.flags = 1;
  media.dataRefs.assign(1, self);
  media.selfDataRefIndex = 1;
  media.dataHandlerSubType = AliasDataHandlerSubType;
  media.pending.clear();
  std::vector<std::vector<uint8_t>> merged;
  std::map<std::vector<uint8_t>, uint32_t> indexOf;
  std::vector<uint32_t> remap(media.descriptions.size() + 1, 1);
  for (size_t i = 0; i < media.descriptions.size(); ++i) {
    std::vector<uint8_t> d = media.descriptions[i];
    if (d.size() >= 16) bytes::storeBE16(d.data() + 14, 1);
    auto [it, added] = indexOf.emplace(d, static_cast<uint32_t>(merged.size() + 1));
    if (added) merged.push_back(std::move(d));
    remap[i + 1] = it->second;
  }
  media.descriptions = std::move(merged);
  for (auto& chunk : media.chunks) {
    chunk.descriptionIndex = chunk.descriptionIndex < remap.size() ? remap[chunk.descriptionIndex] : 1;
    chunk.pending = false;
  }
  return noErr;
}

// Places the chunks from dataStart on, in order, each where it can share
// its source's blocks; answers where the data end.
uint64_t setChunkOffsets(MovieRecord& movie, const std::vector<std::vector<ChunkSource>>& sources, uint64_t dataStart,
                         const fileio::RangeCopier& copier) {
  uint64_t at = dataStart;
  for (size_t t = 0; t < movie.tracks.size(); ++t) {
    MediaRecord* media = movie.tracks[t]->media.get();
    if (media == nullptr) continue;
    for (size_t c = 0; c < media->chunks.size(); ++c) {
      if (const uint64_t block = shareAlignment(copier, sources[t][c]); block > 0) {
        at = (at + block - 1) / block * block + sources[t][c].offset % block;
      }
      media->chunks[c].offset = at;
      media->chunks[c].byteSize = sources[t][c].size;
      at += sources[t][c].size;
    }
  }
  return at;
}

// Copies every chunk's bytes into the new file where setChunkOffsets put
// them. One source file is open at a time: a reference movie may name a file
// per frame.
OSErr copyChunkData(fs_services::OutputFile& output, fileio::RangeCopier& copier, const MovieRecord& movie,
                    const std::vector<std::vector<ChunkSource>>& sources, std::string* problem) {
  const int out = output.fd();
  fileio::OpenedFile in;
  std::string inPath;
  uint64_t inSize = 0;
  for (size_t t = 0; t < movie.tracks.size(); ++t) {
    const MediaRecord* media = movie.tracks[t]->media.get();
    if (media == nullptr) continue;
    for (size_t c = 0; c < media->chunks.size(); ++c) {
      const ChunkSource& src = sources[t][c];
      const uint64_t at = media->chunks[c].offset;
      if (src.pending != nullptr) {
        if (OSErr err = fileio::writeAll(out, at, src.pending->data(), static_cast<size_t>(src.size)); err != noErr) {
          return err;
        }
        continue;
      }
      if (!in.fd || src.path != inPath) {
        inPath = src.path;
        in = fileio::openForReading(src.path);
        if (!in) {
          *problem = fileio::describeOpenFailure(in) + " reading " + src.path;
          return in.status;
        }
        inSize = in.size();
        output.limitModeToSource(in.fd.get());
      }
      // No byte of a file the movie may not be read from reaches the copy.
      if (src.otherFile) {
        if (OSErr err = CheckReferencedFile(*src.media, src.descriptionIndex, in.fd.get(), src.path, src.offset,
                                            src.oneSample ? std::optional<uint64_t>(src.size) : std::nullopt, problem);
            err != noErr) {
          return err;
        }
      }
      if (src.offset > inSize || src.size > inSize - src.offset) {
        *problem = "sample data run past the end of " + src.path;
        return eofErr;
      }
      bool writeFailed = false;
      const fileio::CopySource from{in.fd.get(), in.device()};
      // Placed to share its source's blocks: the padding before it is free
      // for them.
      if (OSErr err = shareAlignment(copier, src) > 0 ? copier.copyAround(from, src.offset, at, src.size, &writeFailed)
                                                      : copier.copy(from, src.offset, at, src.size, &writeFailed);
          err != noErr) {
        if (writeFailed) return err;
        *problem = (errno != 0 ? fileio::errnoText(errno) : std::string("can't read")) + " reading " + src.path;
        return ioErr;
      }
      output.wroteUpTo(at + src.size);
    }
  }
  return noErr;
}

bool namesOwnFile(const DataRefRecord& ref) {
  return ref.isSelf() || (ref.type == AliasDataHandlerSubType && ref.data.empty());
}

// A media holding samples kept in memory (added to a movie opened for
// reading) is saved whole into the new storage: those samples are written
// there, and so are its samples in the movie's own file, copied from source.
// Its track's data then lie in one file, which is what players that follow
// a single data reference per track read. Its samples in other files stay
// referred to where they are.
OSErr copyOwnFileChunks(MediaRecord& media, const std::string& source, StorageRecord& storage,
                        std::string* problem) {
  fileio::OpenedFile in;
  std::vector<uint8_t> buffer;
  for (auto& chunk : media.chunks) {
    if (chunk.pending) continue;
    if (chunk.descriptionIndex == 0 || chunk.descriptionIndex > media.descriptions.size() ||
        media.descriptions[chunk.descriptionIndex - 1].size() < 16) {
      *problem = "a chunk names a sample description that is not there";
      return badImageDescription;
    }
    const uint16_t ref = bytes::loadBE16(media.descriptions[chunk.descriptionIndex - 1].data() + 14);
    if (ref == 0 || ref > media.dataRefs.size() || !namesOwnFile(media.dataRefs[ref - 1])) continue;
    if (!in.fd) {
      in = fileio::openForReading(source);
      if (!in) {
        *problem = "can't open " + source + ": " + fileio::describeOpenFailure(in);
        return in.status;
      }
    }
    const uint64_t size = ChunkByteSize(media, chunk);
    if (chunk.offset > in.size() || size > in.size() - chunk.offset) {
      *problem = "sample data run past the end of " + source;
      return eofErr;
    }
    if (buffer.empty()) buffer.resize(kCopyBlock);
    uint64_t at = 0;
    for (uint64_t done = 0; done < size;) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
      if (fileio::readAll(in.fd.get(), chunk.offset + done, buffer.data(), n) != noErr) {
        *problem = "can't read sample data from " + source;
        return ioErr;
      }
      uint64_t written = 0;
      if (OSErr err = StorageAppendSampleData(storage, buffer.data(), n, &written); err != noErr) return err;
      if (done == 0) at = written;
      done += n;
    }
    chunk.offset = at;
    chunk.byteSize = size;
  }
  return noErr;
}

}  // namespace

std::unique_ptr<MovieRecord> CloneMovie(const MovieRecord& src) {
  auto movie = std::make_unique<MovieRecord>();
  movie->timeScale = src.timeScale;
  movie->preferredRate = src.preferredRate;
  movie->preferredVolume = src.preferredVolume;
  std::copy(std::begin(src.matrix), std::end(src.matrix), std::begin(movie->matrix));
  movie->box = src.box;
  movie->nextTrackID = src.nextTrackID;
  movie->userData = src.userData;
  movie->hasFragments = src.hasFragments;
  movie->keptAtoms = src.keptAtoms;
  movie->filePath = src.filePath;
  movie->creationTime = src.creationTime;
  movie->modificationTime = src.modificationTime;
  for (const auto& t : src.tracks) {
    auto track = std::make_unique<TrackRecord>();
    track->movie = movie.get();
    track->trackID = t->trackID;
    track->headerFlags = t->headerFlags;
    track->width = t->width;
    track->height = t->height;
    track->volume = t->volume;
    track->layer = t->layer;
    track->alternateGroup = t->alternateGroup;
    std::copy(std::begin(t->matrix), std::end(t->matrix), std::begin(track->matrix));
    track->edits = t->edits;
    track->references = t->references;
    track->userData = t->userData;
    track->keptAtoms = t->keptAtoms;
    if (t->media) {
      track->media = std::make_unique<MediaRecord>(*t->media);
      track->media->track = track.get();
      track->media->handler.media = track->media.get();
      track->media->editing = false;
    }
    movie->tracks.push_back(std::move(track));
  }
  return movie;
}

bool MovieUsesFile(const MovieRecord& movie, const std::string& path) {
  if (!fs_services::fileExistsAtPath(path)) return false;
  if (!movie.filePath.empty() && fs_services::sameFile(movie.filePath, path)) return true;
  if (movie.storage != nullptr && fs_services::sameFile(movie.storage->path, path)) return true;
  for (const auto& track : movie.tracks) {
    if (!track->media) continue;
    const MediaRecord& media = *track->media;
    for (size_t i = 0; i < media.dataRefs.size() && i < kMaxDataRefs; ++i) {
      const auto target = DataRefPath(media, static_cast<uint32_t>(i + 1));
      if (target && fs_services::sameFile(*target, path)) return true;
    }
  }
  return false;
}


bool MovieUsesFileAtPath(Movie theMovie, const std::string& path) {
  if (theMovie == nullptr || path.empty()) return false;
  return MovieUsesFile(*theMovie, path);
}

OSErr AddMovieToStorageReferencingMedia(Movie theMovie, DataHandler dh) {
  if (theMovie == nullptr || dh == nullptr) return SetMoviesError(paramErr);
  const std::string source = theMovie->storage != nullptr ? theMovie->storage->path : theMovie->filePath;
  if (source.empty() || fs_services::sameFile(source, dh->path)) return AddMovieToStorage(theMovie, dh);
  std::unique_ptr<MovieRecord> copy;
  try {
    copy = CloneMovie(*theMovie);
    const std::vector<uint8_t> alias = MakeAliasRecord(fs_services::absolutePath(source));
    for (auto& track : copy->tracks) {
      MediaRecord* media = track->media.get();
      if (media == nullptr) continue;
      if (!media->pending.empty()) {
        std::string problem;
        if (OSErr err = copyOwnFileChunks(*media, source, *dh, &problem); err != noErr) {
          SysLog("Cannot save the movie into %s: %s\n", dh->path.c_str(),
                 problem.empty() ? "the samples could not be copied" : problem.c_str());
          return SetMoviesError(err);
        }
        continue;
      }
      for (auto& ref : media->dataRefs) {
        if (!namesOwnFile(ref)) continue;
        ref.type = AliasDataHandlerSubType;
        ref.flags = 0;
        ref.data = alias;
        ref.lookedAtMode.reset();
      }
      media->selfDataRefIndex = 0;
    }
  } catch (const std::bad_alloc&) {
    return SetMoviesError(memFullErr);
  }
  copy->filePath = dh->path;
  return AddMovieToStorage(copy.get(), dh);
}

namespace {

// Refuses a target the movie still reads from, a movie whose samples are
// not all read, and an existing file unless the caller asked to replace it.
OSErr checkFlattenTarget(const MovieRecord& movie, const std::string& path, uint32_t createMovieFileFlags) {
  if (MovieUsesFile(movie, path)) {
    SysLog("Cannot flatten the movie into %s: the movie reads its media data from that file\n", path.c_str());
    return fBsyErr;
  }
  if (OSErr err = CheckAllSamplesRead(movie, path); err != noErr) return err;
  if ((createMovieFileFlags & createMovieFileDeleteCurFile) == 0 && fs_services::fileExistsAtPath(path)) {
    return dupFNErr;
  }
  return noErr;
}

// The movie as it will be in the new file, and where each of its chunks'
// bytes come from (per track, per chunk).
struct FlattenPlan {
  std::unique_ptr<MovieRecord> copy;
  std::vector<std::vector<ChunkSource>> sources;
};

OSErr planFlatten(const MovieRecord& original, const std::string& path, FlattenPlan* plan, std::string* problem) {
  OSErr err = noErr;
  try {
    plan->copy = CloneMovie(original);
    MovieRecord& copy = *plan->copy;
    copy.filePath = fs_services::absolutePath(path);
    plan->sources.resize(copy.tracks.size());
    for (size_t t = 0; t < copy.tracks.size() && err == noErr; ++t) {
      if (copy.tracks[t]->media) {
        err = planMedia(*original.tracks[t]->media, *copy.tracks[t]->media, &plan->sources[t], problem);
      }
    }
  } catch (const std::bad_alloc&) {
    err = memFullErr;
  }
  return err;
}

// Where everything goes in the new file: the bytes before the chunks
// ('ftyp', the header when it comes first, 'wide', the 'mdat' header), the
// header itself, and the span the chunks fill.
struct FlattenLayout {
  std::vector<uint8_t> head;
  std::vector<uint8_t> moov;
  uint64_t dataStart = 0;
  uint64_t dataBytes = 0;
  bool moovFirst = false;
};

// Places the chunks (setting the copy's chunk offsets) and builds the header
// that names them.
OSErr layOutFlattened(FlattenPlan& plan, const fileio::RangeCopier& copier, bool moovFirst, FlattenLayout* layout,
                      std::string* problem) {
  MovieRecord& copy = *plan.copy;
  // The 'mdat' header's size is chosen for the most padding the chunks can
  // get; a 64-bit size for data that end up just below 4 GiB is still valid.
  uint64_t mostBytes = 0;
  for (const auto& track : plan.sources) {
    for (const auto& src : track) {
      const uint64_t block = shareAlignment(copier, src);
      // Up to a block's padding to reach a boundary, and up to another to lie
      // as far past it as in the source.
      mostBytes += src.size + (block > 0 ? 2 * (block - 1) : 0);
    }
  }
  const std::vector<uint8_t> ftyp = atoms::FileTypeAtom();
  const bool wideMdat = mostBytes + 8 > atoms::kMax32BitSize;
  const uint64_t mdatHeader = wideMdat ? 16 : 8;

  // The header's size depends on the offsets (32- or 64-bit chunk offsets),
  // and the offsets on the header's size when it comes first: settle both.
  std::vector<uint8_t> moov;
  uint64_t dataStart = ftyp.size() + 8 + 8;  // 'wide' + 'mdat' (or one 16-byte header) after 'ftyp'
  uint64_t dataEnd = dataStart;
  if (moovFirst) {
    setChunkOffsets(copy, plan.sources, 0, copier);
    moov = BuildMovieAtom(copy, copy.filePath);
    for (int pass = 0; pass < 4; ++pass) {
      dataStart = ftyp.size() + moov.size() + mdatHeader;
      dataEnd = setChunkOffsets(copy, plan.sources, dataStart, copier);
      auto again = BuildMovieAtom(copy, copy.filePath);
      const bool settled = again.size() == moov.size();
      moov = std::move(again);
      if (settled) break;
    }
    if (ftyp.size() + moov.size() + mdatHeader != dataStart) {
      *problem = "the header does not settle";
      return internalQuickTimeError;
    }
  } else {
    dataEnd = setChunkOffsets(copy, plan.sources, dataStart, copier);
    moov = BuildMovieAtom(copy, copy.filePath);
  }
  const uint64_t dataBytes = dataEnd - dataStart;

  std::vector<uint8_t> head = ftyp;
  if (moovFirst) head.insert(head.end(), moov.begin(), moov.end());
  // After 'ftyp' alone, a small 'mdat' header has a 'wide' before it, so
  // that the data start at the same place either way.
  if (!wideMdat && !moovFirst) {
    const auto wide = atoms::AtomHeader(FourCC("wide"), 8);
    head.insert(head.end(), wide.begin(), wide.end());
  }
  const auto mdat = atoms::AtomHeader(FourCC("mdat"), dataBytes + mdatHeader);
  head.insert(head.end(), mdat.begin(), mdat.end());
  if (head.size() != dataStart) {
    *problem = "layout mismatch";
    return internalQuickTimeError;
  }
  layout->head = std::move(head);
  layout->moov = std::move(moov);
  layout->dataStart = dataStart;
  layout->dataBytes = dataBytes;
  layout->moovFirst = moovFirst;
  return noErr;
}

// Writes the file as laid out: the bytes before the chunks, the chunks, and
// the header after them unless it came first.
OSErr writeFlattened(fs_services::OutputFile& output, fileio::RangeCopier& copier, const FlattenPlan& plan,
                     const FlattenLayout& layout, const std::string& path, std::string* problem) {
  const int out = output.fd();
  const auto writeFailure = [&](OSErr err) {
    *problem = "can't write " + path + ": " + fileio::errnoText(errno);
    return err;
  };
  if (OSErr e = fileio::writeAll(out, 0, layout.head.data(), layout.head.size()); e != noErr) return writeFailure(e);
  if (OSErr e = copyChunkData(output, copier, *plan.copy, plan.sources, problem); e != noErr) {
    return problem->empty() ? writeFailure(e) : e;
  }
  if (!layout.moovFirst) {
    const uint64_t at = layout.dataStart + layout.dataBytes;
    if (OSErr e = fileio::writeAll(out, at, layout.moov.data(), layout.moov.size()); e != noErr) {
      return writeFailure(e);
    }
  }
  return noErr;
}

}  // namespace

Movie FlattenMovieDataToDataRef(Movie theMovie, int32_t movieFlattenFlags, Handle dataRef, OSType dataRefType,
                                OSType creator, int16_t scriptTag, uint32_t createMovieFileFlags) {
  (void)creator;  // file type and creator are file-system metadata this platform does not keep
  (void)scriptTag;
  if (theMovie == nullptr || dataRef == nullptr || *dataRef == nullptr) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  const std::string path = GetDataReferencePath(dataRef, dataRefType);
  if (path.empty()) {
    SetMoviesError(paramErr);
    return nullptr;
  }
  if (OSErr err = checkFlattenTarget(*theMovie, path, createMovieFileFlags); err != noErr) {
    SetMoviesError(err);
    return nullptr;
  }
  FlattenPlan plan;
  std::string problem;
  if (OSErr err = planFlatten(*theMovie, path, &plan, &problem); err != noErr) {
    SysLog("Cannot flatten the movie into %s: %s\n", path.c_str(), problem.empty() ? "out of memory" : problem.c_str());
    SetMoviesError(err);
    return nullptr;
  }

  // Written beside the target and moved over it when complete, so that a
  // failure never leaves a half-written movie at the path. Made first: where
  // the chunks go depends on whether it can share blocks with their files.
  fs_services::OutputFile output = fs_services::OutputFile::create(path);
  if (!output.isOpen()) {
    SysLog("Cannot create the flattened movie %s: %s\n", path.c_str(), output.problem().c_str());
    SetMoviesErrorText(output.status(), output.problem());
    return nullptr;
  }
  auto fail = [&](OSErr status, const std::string& what) -> Movie {
    SysLog("Cannot flatten the movie into %s: %s\n", path.c_str(), what.c_str());
    output.discard();
    SetMoviesErrorText(status, what);
    return nullptr;
  };
  // Its header (user data, tables) comes from the movie's own file.
  output.limitModeToSourceAt(theMovie->storage != nullptr ? theMovie->storage->path : theMovie->filePath);
  fileio::RangeCopier copier(output.fd());
  noteDevices(plan.sources);
  const bool moovFirst = (movieFlattenFlags & flattenForceMovieResourceBeforeMovieData) != 0;
  FlattenLayout layout;
  if (OSErr e = layOutFlattened(plan, copier, moovFirst, &layout, &problem); e != noErr) return fail(e, problem);
  if (OSErr e = writeFlattened(output, copier, plan, layout, path, &problem); e != noErr) return fail(e, problem);
  if (!output.commit((createMovieFileFlags & createMovieFileDeleteCurFile) != 0 ? fs_services::Replace::Always
                                                                                : fs_services::Replace::OnlyIfAbsent)) {
    return fail(output.status(), output.problem());
  }

  // The new file read back is the movie handed out: it shows what was written.
  Movie result = nullptr;
  if (OSErr e = NewMovieFromPath(path, &result); e != noErr) {
    SetMoviesError(e);
    return nullptr;
  }
  SetMoviesError(noErr);
  return result;
}

OSErr PutMovieIntoHandle(Movie theMovie, Handle publicMovie) {
  if (theMovie == nullptr || publicMovie == nullptr || *publicMovie == nullptr) return SetMoviesError(paramErr);
  std::vector<uint8_t> moov;
  try {
    moov = BuildMovieAtom(*theMovie, theMovie->storage != nullptr ? theMovie->storage->path : theMovie->filePath);
  } catch (const std::bad_alloc&) {
    return SetMoviesError(memFullErr);
  }
  if (OSErr err = SetHandleSize(publicMovie, static_cast<Size>(moov.size())); err != noErr) {
    return SetMoviesError(err);
  }
  std::memcpy(*publicMovie, moov.data(), moov.size());
  return SetMoviesError(noErr);
}
