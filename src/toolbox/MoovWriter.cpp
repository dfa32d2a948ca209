// Serialises a movie as a 'moov' atom in the QuickTime File Format, every
// atom through the one AtomWriter.
#include <algorithm>
#include <array>

#include "platform/ByteOrder.h"
#include "toolbox/AliasRecord.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/MovieModel.h"
#include "toolbox/DataReferences.h"
#include "toolbox/MoovWriter.h"

namespace {

using atoms::AtomWriter;

// Decides between a version 0 and a version 1 atom. 0xFFFFFFFF still fits and 0x100000000 does
// not. A negative value fails too, so a duration of -1 goes out in the 64-bit form with its sign
// extended.
bool fits32(int64_t v) { return v >= 0 && v <= 0xFFFFFFFFll; }

// A time or duration field of a header atom: 64 bits in a version 1
// (wide) header, 32 in a version 0 one.
void writeVersioned(AtomWriter& w, bool wide, uint64_t value) {
  // The caller must pass the same flag here that chose the atom's version in beginFull, because a
  // reader takes the width of these fields from the version alone.
  if (wide) {
    w.u64(value);
  } else {
    w.u32(static_cast<uint32_t>(value));
  }
}

// Creation comes before modification, and one flag covers both: if either time needs 64 bits, the
// pair widens together with the duration that shares the header.
void writeTimes(AtomWriter& w, bool wide, uint64_t created, uint64_t modified) {
  writeVersioned(w, wide, created);
  writeVersioned(w, wide, modified);
}

// Used twice per media by writeTrack: once inside 'mdia' with the media type as subtype, once
// inside 'minf' with the data handler's subtype.
void writeHandler(AtomWriter& w, OSType componentType, OSType subtype, const std::string& name) {
  w.beginFull(FourCC("hdlr"), 0, 0);
  w.u32(componentType);
  w.u32(subtype);
  w.u32(0);  // manufacturer
  w.u32(0);  // component flags
  w.u32(0);  // flags mask
  w.pascal(name);
  w.end();
}

void writeMediaInfoHeader(AtomWriter& w, const MediaRecord& media) {
  // A stored header goes out unchanged and without a begin of its own, so it has to be a complete
  // atom with its size and type. The headers below are built only when none is stored.
  if (!media.mediaInfoHeader.empty()) {
    w.raw(media.mediaInfoHeader);
    return;
  }
  if (IsVisualMedia(media.mediaType)) {
    w.beginFull(FourCC("vmhd"), 0, 1);  // flags 1: no lean ahead
    w.u16(0x40);                        // dither copy
    w.u16(0x8000);
    w.u16(0x8000);
    w.u16(0x8000);
    w.end();
    return;
  }
  w.begin(FourCC("gmhd"));
  w.beginFull(FourCC("gmin"), 0, 0);
  w.u16(0x40);
  w.u16(0x8000);
  w.u16(0x8000);
  w.u16(0x8000);
  w.u16(0);  // balance
  w.u16(0);  // reserved
  w.end();
  // 'gmhd' is still open here, which makes 'tmcd' its child after 'gmin'. The two ends inside this
  // block close 'tcmi' and 'tmcd', and the one after it closes 'gmhd'.
  if (media.mediaType == TimeCodeMediaType) {
    w.begin(FourCC("tmcd"));
    w.beginFull(FourCC("tcmi"), 0, 0);
    w.u16(0);   // text font
    w.u16(0);   // text face
    w.u16(12);  // text size
    w.u16(0);   // pad
    w.u16(0xFFFF);  // text colour: white
    w.u16(0xFFFF);
    w.u16(0xFFFF);
    w.u16(0);  // background: black
    w.u16(0);
    w.u16(0);
    w.pascal("");
    w.end();
    w.end();
  }
  w.end();
}

// Writes one entry per reference in the stored order, since sample descriptions refer to data
// references by their position in this list.
void writeDataReferences(AtomWriter& w, const MediaRecord& media, AliasLevels& levels) {
  w.begin(FourCC("dinf"));
  w.beginFull(FourCC("dref"), 0, 0);
  if (media.dataRefs.empty()) {
    // A media without samples still names its data: this file.
    w.u32(1);
    w.beginFull(AliasDataHandlerSubType, 0, 1);
    w.end();
  } else {
    w.u32(static_cast<uint32_t>(media.dataRefs.size()));
    for (const auto& ref : media.dataRefs) {
      w.beginFull(ref.type, 0, ref.flags);
      // A self reference still gets its entry, made up of the header with its type and flags and
      // no payload, so the count written above stays true and later entries keep their positions.
      if (ref.isSelf()) {
        // nothing: the data are in this file
      } else if (const auto found = ref.type == AliasDataHandlerSubType ? levels.of(ref.data) : std::nullopt) {
        // The record as made, with its levels for this movie's place.
        constexpr size_t at = AliasLevels::kOffset;
        // Splices two 16-bit levels over the four bytes at kOffset, so the record keeps its
        // length. This needs at least at + 4 bytes in ref.data, as the last length is an unsigned
        // subtraction.
        w.raw(ref.data.data(), at);
        w.u16(found->first);
        w.u16(found->second);
        w.raw(ref.data.data() + at + 4, ref.data.size() - at - 4);
      } else {
        w.raw(ref.data);
      }
      w.end();
    }
  }
  w.end();
  w.end();
}

// Atoms kept as read, in their order.
void writeKept(AtomWriter& w, const std::vector<std::vector<uint8_t>>& atoms) {
  // No begin or end surrounds these bytes, so each element must be a whole atom, and it lands
  // inside whichever atom the caller has open.
  for (const auto& atom : atoms) w.raw(atom);
}

void writeSampleTable(AtomWriter& w, const MediaRecord& media) {
  w.begin(FourCC("stbl"));

  // A media that never got a sample has no description. An empty 'stsd'
  // makes common readers (ffmpeg) refuse the whole file, while a table
  // without it is read as a track with no samples: leave it out.
  if (!media.descriptions.empty()) {
    w.beginFull(FourCC("stsd"), 0, 0);
    w.u32(static_cast<uint32_t>(media.descriptions.size()));
    for (const auto& d : media.descriptions) w.raw(d);
    w.end();
  }

  // Unlike the description, composition and sync tables, this one is written even when empty, with
  // a count of zero.
  w.beginFull(FourCC("stts"), 0, 0);
  w.u32(static_cast<uint32_t>(media.timeToSample.size()));
  for (const auto& run : media.timeToSample) {
    w.u32(run.count);
    w.u32(run.duration);
  }
  w.end();

  if (!media.compositionOffsets.empty()) {
    // The stored word holds the version in its top byte and the flags in the lower 24 bits:
    // 0x01000000 gives version 1 and flags 0.
    w.beginFull(FourCC("ctts"), static_cast<uint8_t>(media.compositionOffsetsVersionFlags >> 24),
                media.compositionOffsetsVersionFlags & 0x00FFFFFFu);
    w.u32(static_cast<uint32_t>(media.compositionOffsets.size()));
    for (const auto& run : media.compositionOffsets) {
      w.u32(run.count);
      w.u32(run.offset);
    }
    w.end();
  }

  // Absent means every sample is a sync sample.
  if (!media.nonSyncSamples.empty()) {
    // The media is const and its list may be in any order, so a copy is sorted for the single
    // forward walk below.
    std::vector<uint32_t> nonSync = media.nonSyncSamples;
    std::sort(nonSync.begin(), nonSync.end());
    std::vector<uint32_t> sync;
    size_t j = 0;
    // Inverts the list: stored indices count from 0, while 'stss' lists sync samples counted from
    // 1. With five samples and non-sync indices {3, 1}, the sorted {1, 3} leaves k = 0, 2 and 4,
    // written as 1, 3, 5. Duplicates do no harm, because j moves past every entry below k.
    for (uint32_t k = 0; k < media.sampleSizes.size(); ++k) {
      while (j < nonSync.size() && nonSync[j] < k) ++j;
      if (j < nonSync.size() && nonSync[j] == k) continue;
      sync.push_back(k + 1);
    }
    // When no sample is a sync sample the atom is still written, with a count of zero. Leaving it
    // out would say the opposite.
    w.beginFull(FourCC("stss"), 0, 0);
    w.u32(static_cast<uint32_t>(sync.size()));
    for (uint32_t s : sync) w.u32(s);
    w.end();
  }

  // A row only where the samples per chunk or the description change.
  w.beginFull(FourCC("stsc"), 0, 0);
  // Rows are gathered first because their count precedes them. A row holds until the next row's
  // first chunk, counted from 1: chunks of 10, 10 and 4 samples with description 1 become {1, 10,
  // 1} and {3, 4, 1}.
  std::vector<std::array<uint32_t, 3>> rows;
  for (size_t i = 0; i < media.chunks.size(); ++i) {
    const ChunkRecord& c = media.chunks[i];
    if (rows.empty() || rows.back()[1] != c.sampleCount || rows.back()[2] != c.descriptionIndex) {
      rows.push_back({static_cast<uint32_t>(i + 1), c.sampleCount, c.descriptionIndex});
    }
  }
  w.u32(static_cast<uint32_t>(rows.size()));
  for (const auto& r : rows) {
    w.u32(r[0]);
    w.u32(r[1]);
    w.u32(r[2]);
  }
  w.end();

  w.beginFull(FourCC("stsz"), 0, 0);
  // The emptiness test matters because all_of is true for an empty range, and front() on an empty
  // vector is undefined. Three samples of 512 bytes are written as size 512, count 3 and no table.
  const bool constant = !media.sampleSizes.empty() &&
                        std::all_of(media.sampleSizes.begin(), media.sampleSizes.end(),
                                    [&](uint32_t s) { return s == media.sampleSizes.front(); });
  w.u32(constant ? media.sampleSizes.front() : 0);
  w.u32(static_cast<uint32_t>(media.sampleSizes.size()));
  if (!constant) {
    for (uint32_t s : media.sampleSizes) w.u32(s);
  }
  w.end();

  // One offset beyond 32 bits moves the whole table to 'co64', since all entries of a table share
  // one width.
  const bool wide = std::any_of(media.chunks.begin(), media.chunks.end(),
                                [](const ChunkRecord& c) { return c.offset > 0xFFFFFFFFu; });
  w.beginFull(FourCC(wide ? "co64" : "stco"), 0, 0);
  w.u32(static_cast<uint32_t>(media.chunks.size()));
  for (const auto& c : media.chunks) {
    if (wide) {
      w.u64(c.offset);
    } else {
      w.u32(static_cast<uint32_t>(c.offset));
    }
  }
  w.end();

  writeKept(w, media.keptSampleTableAtoms);
  w.end();
}

void writeTrack(AtomWriter& w, const TrackRecord& track, const std::string& storagePath, uint64_t created,
                uint64_t modified) {
  w.begin(FourCC("trak"));

  // Times past 2040-02-06 need 64 bits as well as long durations do.
  const bool wideTimes = created > atoms::kMax32BitSize || modified > atoms::kMax32BitSize;
  const int64_t duration = track.duration();
  // Each header picks its version separately: a track whose duration fits may stand beside a media
  // whose duration does not. Only wideTimes is common to both, as they carry the same two times.
  const bool wideTrack = !fits32(duration) || wideTimes;
  w.beginFull(FourCC("tkhd"), wideTrack ? 1 : 0, track.headerFlags & 0xFFFFFF);
  writeTimes(w, wideTrack, created, modified);
  w.u32(track.trackID);
  w.u32(0);
  writeVersioned(w, wideTrack, static_cast<uint64_t>(duration));
  w.zeros(8);
  w.u16(static_cast<uint16_t>(track.layer));
  w.u16(static_cast<uint16_t>(track.alternateGroup));
  w.u16(static_cast<uint16_t>(track.volume));
  w.u16(0);
  w.matrix(track.matrix);
  w.u32(static_cast<uint32_t>(track.width));
  w.u32(static_cast<uint32_t>(track.height));
  w.end();

  if (!track.edits.empty()) {
    // Media times are signed, so they are tested against the int32_t range instead of with fits32.
    // The -1 that marks an empty edit therefore stays in the narrow form.
    const bool wideEdits = std::any_of(track.edits.begin(), track.edits.end(), [](const EditRecord& e) {
      return !fits32(e.trackDuration) || e.mediaTime > INT32_MAX || e.mediaTime < INT32_MIN;
    });
    w.begin(FourCC("edts"));
    w.beginFull(FourCC("elst"), wideEdits ? 1 : 0, 0);
    w.u32(static_cast<uint32_t>(track.edits.size()));
    for (const auto& e : track.edits) {
      if (wideEdits) {
        w.u64(static_cast<uint64_t>(e.trackDuration));
        w.u64(static_cast<uint64_t>(e.mediaTime));
      } else {
        w.u32(static_cast<uint32_t>(e.trackDuration));
        // Narrowing through int32_t keeps the sign bits: -1 becomes 0xFFFFFFFF here, and eight
        // bytes of 0xFF in the wide branch.
        w.u32(static_cast<uint32_t>(static_cast<int32_t>(e.mediaTime)));
      }
      w.u32(static_cast<uint32_t>(e.rate));
    }
    w.end();
    w.end();
  }

  // References may exist with no track IDs. They are skipped one by one below, and this first pass
  // avoids an empty 'tref' when all of them are so.
  bool anyReference = false;
  for (const auto& r : track.references) anyReference = anyReference || !r.trackIDs.empty();
  if (anyReference) {
    w.begin(FourCC("tref"));
    for (const auto& r : track.references) {
      if (r.trackIDs.empty()) continue;
      w.begin(r.type);
      for (uint32_t id : r.trackIDs) w.u32(id);
      w.end();
    }
    w.end();
  }

  if (track.media) {
    const MediaRecord& media = *track.media;
    w.begin(FourCC("mdia"));
    const int64_t mediaDuration = media.duration();
    const bool wideMedia = !fits32(mediaDuration) || wideTimes;
    w.beginFull(FourCC("mdhd"), wideMedia ? 1 : 0, 0);
    writeTimes(w, wideMedia, created, modified);
    w.u32(static_cast<uint32_t>(media.timeScale));
    writeVersioned(w, wideMedia, static_cast<uint64_t>(mediaDuration));
    w.u16(media.language);
    w.u16(media.quality);
    w.end();
    writeHandler(w, FourCC("mhlr"), media.mediaType, media.handlerName);
    w.begin(FourCC("minf"));
    writeMediaInfoHeader(w, media);
    writeHandler(w, FourCC("dhlr"), media.dataHandlerSubType,
                 media.dataHandlerSubType == URLDataHandlerSubType ? "URL Data Handler" : "Alias Data Handler");
    // Made once per media and shared by all its data references. The movie's storage path matters
    // to nothing else in the track.
    AliasLevels levels(storagePath);
    writeDataReferences(w, media, levels);
    writeSampleTable(w, media);
    writeKept(w, media.keptMediaInfoAtoms);
    w.end();
    writeKept(w, media.keptMediaAtoms);
    w.end();
  }

  if (!track.userData.empty()) {
    w.begin(FourCC("udta"));
    // The stored user data is the content of 'udta' without its header, unlike the kept atoms,
    // which bring their own.
    w.raw(track.userData);
    w.end();
  }
  writeKept(w, track.keptAtoms);
  w.end();
}

// More than the header's bytes, about: what the movie holds as stored bytes
// (data references, descriptions, kept atoms), a generous bound per sample
// and per chunk, and room for the rest. Reserved pages never written are
// never touched.
size_t roomFor(const MovieRecord& movie) {
  // Any new stored bytes that the writer emits should be counted here as well, so that the
  // estimate stays above the real size.
  size_t room = 64 * 1024 + movie.userData.size();
  for (const auto& atom : movie.keptAtoms) room += atom.size();
  for (const auto& track : movie.tracks) {
    room += 4096 + track->userData.size();
    for (const auto& atom : track->keptAtoms) room += atom.size();
    if (!track->media) continue;
    const MediaRecord& media = *track->media;
    // The 16 bytes cover an entry's size, type, version and flags, 12 bytes in all.
    for (const auto& ref : media.dataRefs) room += ref.data.size() + 16;
    for (const auto& d : media.descriptions) room += d.size();
    for (const auto* kept : {&media.keptSampleTableAtoms, &media.keptMediaInfoAtoms, &media.keptMediaAtoms}) {
      for (const auto& atom : *kept) room += atom.size();
    }
    // A chunk takes at most 20 bytes, a 12-byte 'stsc' row and an 8-byte offset, within the 24
    // allowed.
    room += media.mediaInfoHeader.size() + 32 * media.sampleSizes.size() + 24 * media.chunks.size() +
            8 * media.timeToSample.size() + 8 * media.compositionOffsets.size() + 4 * media.nonSyncSamples.size();
  }
  return room;
}

}  // namespace

std::vector<uint8_t> BuildMovieAtom(const MovieRecord& movie, const std::string& storagePath) {
  // The clock is read once, so every header that falls back to it carries the same time. A stored
  // time of zero counts as unset.
  const uint64_t now = MovieTimeNow();
  const uint64_t created = movie.creationTime != 0 ? movie.creationTime : now;
  const uint64_t modified = movie.modificationTime != 0 ? movie.modificationTime : now;

  AtomWriter w;
  w.reserve(roomFor(movie));
  w.begin(FourCC("moov"));
  const int64_t duration = movie.duration();
  const bool wide = !fits32(duration) || created > atoms::kMax32BitSize || modified > atoms::kMax32BitSize;
  w.beginFull(FourCC("mvhd"), wide ? 1 : 0, 0);
  writeTimes(w, wide, created, modified);
  w.u32(static_cast<uint32_t>(movie.timeScale));
  writeVersioned(w, wide, static_cast<uint64_t>(duration));
  w.u32(static_cast<uint32_t>(movie.preferredRate));
  w.u16(static_cast<uint16_t>(movie.preferredVolume));
  w.zeros(10);
  w.matrix(movie.matrix);
  w.zeros(24);  // preview time and duration, poster time, selection time and duration, current time
  // The next ID ends up at least 1 and above each track's ID, even if the stored value lags
  // behind: a stored 2 with tracks 1 and 5 gives 6.
  uint32_t nextID = std::max<uint32_t>(movie.nextTrackID, 1);
  for (const auto& t : movie.tracks) nextID = std::max(nextID, t->trackID + 1);
  w.u32(nextID);
  w.end();

  for (const auto& t : movie.tracks) writeTrack(w, *t, storagePath, created, modified);

  if (!movie.userData.empty()) {
    w.begin(FourCC("udta"));
    w.raw(movie.userData);
    w.end();
  }
  writeKept(w, movie.keptAtoms);
  w.end();
  return w.take();
}
