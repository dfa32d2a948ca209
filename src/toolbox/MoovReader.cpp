// Reading movie files: the top-level atoms in any order, the movie header
// atom (plain or compressed) and everything below it, into a MovieRecord.
//
// Every byte is read through one bounded cursor. A child's size is checked
// against what is left of its parent, a table's entry count against the
// bytes that hold the entries before anything is allocated for it, and
// nesting is limited, so a damaged or hostile file ends in a message and a
// status, never in a crash or an allocation that the file does not back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/ByteOrder.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/FixedMath.h"
#include "platform/Log.h"
#include "toolbox/AtomReader.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/MovieModel.h"
#include "toolbox/FileLayout.h"
#include "toolbox/MoovReader.h"

namespace {

using atoms::AtomReader;
using atoms::ChildAtom;
using atoms::nextChild;
using atoms::versionFlags;
using atoms::kMaxAtomDepth;
using MalformedMovie = atoms::MalformedAtom;

// Shorthand for the messages below, so that a type code can be joined to a std::string with +.
std::string typeName(uint32_t type) { return atoms::TypeName(type); }

// The whole atom (header included) as stored, re-made with a 32-bit header.
std::vector<uint8_t> wholeAtom(const ChildAtom& atom) {
  // The cursor is copied because atom is const and rest() consumes what it reads. The caller's
  // child keeps its position.
  AtomReader body = atom.body;
  atoms::AtomWriter w;
  w.begin(atom.type);
  w.raw(body.rest());
  w.end();
  return w.take();
}

// Fills one MovieRecord from the body of a 'moov' atom. parseMoov walks down through trak, mdia,
// minf and stbl, and finish then derives the values that depend on the complete track list, so it
// has to run last. A malformed atom ends the walk with an exception, which can leave the record
// half filled; parseMovieAtom throws such a record away.
class MovieParser {
 public:
  // Only a reference is kept, and each track stores the movie's address as well, so the
  // MovieRecord must outlive the parser and stay at the same address. The caller has it on the
  // heap for that reason.
  explicit MovieParser(MovieRecord& movie) : m_movie(movie) {}

  // The body is taken by value, so the caller's cursor does not move. Depth counts the nesting: a
  // plain 'moov' is 0, its tracks 1, their media 2 and the media information 3. allowCompressed is
  // true for the outermost header alone, which keeps a compressed header from unpacking into
  // another one.
  void parseMoov(AtomReader body, int depth, bool allowCompressed) {
    if (depth > kMaxAtomDepth) body.fail("atoms nested too deeply");
    bool sawHeader = false;
    ChildAtom child;
    while (nextChild(body, &child)) {
      switch (child.type) {
        case FourCC("mvhd"):
          parseMvhd(child.body);
          sawHeader = true;
          break;
        case FourCC("trak"):
          parseTrak(child.body, depth + 1);
          break;
        case FourCC("udta"):
          m_movie.userData = child.body.rest();
          break;
        case FourCC("mvex"):
          // The atom's presence is all that is recorded. Its contents are not put among keptAtoms.
          m_movie.hasFragments = true;
          break;
        case FourCC("cmov"):
          if (!allowCompressed) child.body.fail("a compressed movie header inside a compressed one");
          parseCompressed(child.body, depth + 1);
          // A compressed header replaces the whole description: the inner parseMoov has filled the
          // same record and done its own 'mvhd' check. Going on would reach the check below with
          // sawHeader still false and refuse a good movie.
          return;
        default:
          // An unknown child is kept whole, header included, so nothing about it needs to be
          // understood here.
          m_movie.keptAtoms.push_back(wholeAtom(child));
          break;
      }
    }
    if (!sawHeader) body.fail("no movie header ('mvhd')");
  }

  // Must run after parseMoov, when all tracks are in the list. For a compressed header one call is
  // still enough, since both levels fill the same record.
  void finish() {
    // The display box: the largest track frame, at the origin.
    int32_t width = 0;
    int32_t height = 0;
    for (const auto& track : m_movie.tracks) {
      // Track sizes are 16.16 fixed point, so the shift leaves whole pixels: 0x01400000 gives 320.
      // Starting from 0 means that a movie without tracks, or with sizes of zero or less, gets an
      // empty box.
      width = std::max(width, track->width >> 16);
      height = std::max(height, track->height >> 16);
    }
    // Rect holds 16-bit coordinates in the order top, left, bottom, right, so height comes before
    // width. The clamp to 32767 keeps a larger frame from wrapping to a negative edge.
    m_movie.box = Rect{0, 0, static_cast<int16_t>(std::min(height, 32767)), static_cast<int16_t>(std::min(width, 32767))};
    uint32_t maxID = 0;
    for (const auto& track : m_movie.tracks) maxID = std::max(maxID, track->trackID);
    // The stored value is trusted only while it lies above every ID in use. With tracks 1, 2 and 5
    // and a stored value of 3, it becomes 6; a stored 9 would stay.
    if (m_movie.nextTrackID <= maxID) m_movie.nextTrackID = maxID + 1;
  }

 private:
  // Unpacks the header into a local buffer and hands the 'moov' inside it back to parseMoov. The
  // 'dcom' and 'cmvd' children are collected first and judged after the loop, so their order does
  // not matter.
  void parseCompressed(AtomReader body, int depth) {
    uint32_t method = 0;
    std::optional<AtomReader> data;
    ChildAtom child;
    while (nextChild(body, &child)) {
      if (child.type == FourCC("dcom")) {
        method = child.body.u32();
      } else if (child.type == FourCC("cmvd")) {
        // Copying the cursor copies a position, not the bytes, so the data is still read from the
        // enclosing atom's buffer.
        data = child.body;
      }
    }
    if (method != FourCC("zlib")) {
      body.fail("compressed movie header with method " + typeName(method) + " (only 'zlib' is read)");
    }
    if (!data) body.fail("compressed movie header without its data ('cmvd')");
    // The first four bytes give the unpacked size, and reading them leaves the cursor at the zlib
    // stream. That is why remaining() on the next line counts the compressed bytes alone.
    const uint64_t declared = data->u32();
    const uint64_t packed = data->remaining();
    // zlib cannot expand data by more than about 1032:1; a larger claim is a lie.
    if (declared < 8 || declared > kMaxMovieHeaderBytes || declared > packed * 1040 + 64) {
      data->fail("compressed movie header claims " + std::to_string(declared) + " bytes from " +
                 std::to_string(packed) + " compressed bytes");
    }
    // Allocated only after the checks above: 100 compressed bytes can ask for at most 100 * 1040 +
    // 64 = 104064 bytes. The buffer goes away when this method returns, so whatever the record
    // keeps from it has to be a copy.
    std::vector<uint8_t> inflated(static_cast<size_t>(declared));
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) data->fail("the inflater could not be set up");
    zs.next_in = const_cast<Bytef*>(data->current());
    zs.avail_in = static_cast<uInt>(packed);
    zs.next_out = inflated.data();
    zs.avail_out = static_cast<uInt>(inflated.size());
    // The output space is exactly the declared size and all the input is supplied, so one call
    // with Z_FINISH is enough. A stream that holds more than declared cannot reach Z_STREAM_END,
    // and one that holds less ends with a smaller total_out; the check below catches both.
    const int rc = inflate(&zs, Z_FINISH);
    const uint64_t produced = zs.total_out;
    // The stream's state is released before the result is judged, because fail leaves by an
    // exception and would skip this call.
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != declared) {
      data->fail("compressed movie header does not inflate to its declared " + std::to_string(declared) + " bytes");
    }
    AtomReader whole(inflated.data(), inflated.size(), body.where() + "/cmvd(inflated)");
    ChildAtom moov;
    if (!nextChild(whole, &moov) || moov.type != FourCC("moov")) {
      whole.fail("compressed movie header does not hold a 'moov' atom");
    }
    // Passing false makes a 'cmov' inside the unpacked header an error, which bounds the unpacking
    // to one level.
    parseMoov(moov.body, depth + 1, false);
  }

  // Version 1 stores the two dates and the duration in 64 bits, version 0 in 32. After the
  // duration both layouts are the same, so each branch has to consume its own duration exactly or
  // every later field would be read from the wrong place.
  void parseMvhd(AtomReader c) {
    const auto vf = versionFlags(c);
    // The duration is not kept: it is worked out from the tracks.
    if (vf.version == 1) {
      m_movie.creationTime = c.u64();
      m_movie.modificationTime = c.u64();
      m_movie.timeScale = static_cast<TimeScale>(c.u32());
      c.skip(8);
    } else {
      m_movie.creationTime = c.u32();
      m_movie.modificationTime = c.u32();
      m_movie.timeScale = static_cast<TimeScale>(c.u32());
      c.skip(4);
    }
    // The field is unsigned in the file, so a value of 2^31 or more turns negative in the cast and
    // is refused together with 0. Code that divides by the time scale can then count on a positive
    // number.
    if (m_movie.timeScale <= 0) c.fail("movie time scale " + std::to_string(m_movie.timeScale));
    m_movie.preferredRate = c.s32();
    m_movie.preferredVolume = c.s16();
    c.skip(10);
    for (int32_t& m : m_movie.matrix) m = c.s32();
    c.skip(24);
    m_movie.nextTrackID = c.u32();
  }

  // Builds the track apart from the movie and appends it only once it has a header and a media, so
  // the movie's list holds no incomplete track. The record is on the heap, so the media's pointer
  // back to it stays valid when ownership moves into the list.
  void parseTrak(AtomReader body, int depth) {
    if (depth > kMaxAtomDepth) body.fail("atoms nested too deeply");
    auto track = std::make_unique<TrackRecord>();
    track->movie = &m_movie;
    bool sawHeader = false;
    ChildAtom child;
    while (nextChild(body, &child)) {
      switch (child.type) {
        case FourCC("tkhd"):
          parseTkhd(child.body, *track);
          sawHeader = true;
          break;
        case FourCC("edts"): {
          ChildAtom e;
          while (nextChild(child.body, &e)) {
            if (e.type == FourCC("elst")) parseElst(e.body, *track);
          }
          break;
        }
        case FourCC("tref"): {
          ChildAtom r;
          while (nextChild(child.body, &r)) {
            // The child's own type says what kind of reference it is, and its payload is a plain
            // run of 32-bit track IDs. One to three bytes left at the end are ignored. The IDs are
            // not compared with the tracks that exist, since a later 'trak' may still supply them.
            TrackReference ref;
            ref.type = r.type;
            r.body.requireItems(r.body.remaining() / 4, 4, "track reference");
            while (r.body.remaining() >= 4) ref.trackIDs.push_back(r.body.u32());
            track->references.push_back(std::move(ref));
          }
          break;
        }
        case FourCC("mdia"):
          // A second media would replace the first and discard its samples without a word, so it
          // is treated as damage.
          if (track->media) child.body.fail("a second media ('mdia') in one track");
          track->media = parseMdia(child.body, *track, depth + 1);
          break;
        case FourCC("udta"):
          track->userData = child.body.rest();
          break;
        default:
          track->keptAtoms.push_back(wholeAtom(child));
          break;
      }
    }
    if (!sawHeader) body.fail("track without a track header ('tkhd')");
    if (!track->media) body.fail("track without media ('mdia')");
    m_movie.tracks.push_back(std::move(track));
  }

  // As in the movie header, version 1 has 64-bit dates and a 64-bit duration. The skips differ so
  // that both branches end at the same field, just before the eight bytes skipped next.
  void parseTkhd(AtomReader c, TrackRecord& track) {
    const auto vf = versionFlags(c);
    track.headerFlags = vf.flags;
    if (vf.version == 1) {
      c.skip(16);
      track.trackID = c.u32();
      c.skip(4);
      c.skip(8);  // duration: the sum of the edits
    } else {
      c.skip(8);
      track.trackID = c.u32();
      c.skip(4);
      c.skip(4);
    }
    c.skip(8);
    track.layer = c.s16();
    track.alternateGroup = c.s16();
    track.volume = c.s16();
    c.skip(2);
    for (int32_t& m : track.matrix) m = c.s32();
    track.width = c.s32();
    track.height = c.s32();
  }

  // Reads the edits in order and checks each one against the running total. The list is cleared
  // first, so if the atom occurs twice the last one counts.
  void parseElst(AtomReader c, TrackRecord& track) {
    const auto vf = versionFlags(c);
    const uint32_t count = c.u32();
    // Version 1 entries have a 64-bit duration and media time plus a 32-bit rate, 8 + 8 + 4 = 20
    // bytes. Version 0 entries are 4 + 4 + 4 = 12.
    const uint64_t entrySize = vf.version == 1 ? 20 : 12;
    c.requireItems(count, entrySize, "edit list");
    track.edits.clear();
    track.edits.reserve(count);
    // Times on the track's timeline are sums of edit durations and media
    // times plus offsets: kept below 2^62 they never overflow 64 bits.
    constexpr int64_t kMaxEditTime = int64_t{1} << 62;
    int64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      EditRecord e;
      if (vf.version == 1) {
        const uint64_t d = c.u64();
        // A duration too large for a signed 64-bit number is turned into -1, so the check for
        // negative durations below refuses it too. A plain cast would depend on the wrapped value
        // for the same effect.
        e.trackDuration = d > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? -1 : static_cast<int64_t>(d);
        e.mediaTime = c.s64();
      } else {
        e.trackDuration = c.u32();
        // Read as signed, because -1 is a real value here: it marks an empty edit, a stretch of
        // the track that shows no media. Read as unsigned it would become a huge media time.
        e.mediaTime = c.s32();
      }
      e.rate = c.s32();
      if (e.trackDuration < 0) c.fail("edit of a negative duration");
      if (e.mediaTime < -1 || e.mediaTime > kMaxEditTime) c.fail("edit at media time " + std::to_string(e.mediaTime));
      // Written as a subtraction so the test itself cannot overflow: total never passes the limit,
      // so the right side is never negative. Adding first could go wrong with a duration close to
      // the 64-bit maximum.
      if (e.trackDuration > kMaxEditTime - total) c.fail("edit list lasting more than 2^62 units");
      total += e.trackDuration;
      track.edits.push_back(e);
    }
  }

  // Returns a media already linked to its track and to its own handler record. These are raw
  // addresses, so the MediaRecord must stay where it was allocated; moving the unique_ptr does not
  // disturb them.
  std::unique_ptr<MediaRecord> parseMdia(AtomReader body, TrackRecord& track, int depth) {
    if (depth > kMaxAtomDepth) body.fail("atoms nested too deeply");
    auto media = std::make_unique<MediaRecord>();
    media->track = &track;
    media->handler.media = media.get();
    bool sawHeader = false;
    bool sawHandler = false;
    std::optional<AtomReader> minf;
    ChildAtom child;
    while (nextChild(body, &child)) {
      switch (child.type) {
        case FourCC("mdhd"):
          parseMdhd(child.body, *media);
          sawHeader = true;
          break;
        case FourCC("hdlr"): {
          OSType subtype = 0;
          parseHdlr(child.body, &subtype, &media->handlerName);
          media->mediaType = subtype;
          sawHandler = true;
          break;
        }
        case FourCC("minf"):
          // Only remembered here. The media information is parsed after the loop, once the header
          // and handler are known to exist, whichever order the atoms have in the file.
          minf = child.body;
          break;
        default:
          media->keptMediaAtoms.push_back(wholeAtom(child));
          break;
      }
    }
    if (!sawHeader) body.fail("media without a media header ('mdhd')");
    if (!sawHandler) body.fail("media without a handler ('hdlr')");
    // A media without 'minf' is accepted and simply has no descriptions, data references or
    // samples.
    if (minf) parseMinf(*minf, *media, depth + 1);
    return media;
  }

  void parseMdhd(AtomReader c, MediaRecord& media) {
    const auto vf = versionFlags(c);
    if (vf.version == 1) {
      c.skip(16);
      media.timeScale = static_cast<TimeScale>(c.u32());
      c.skip(8);
    } else {
      c.skip(8);
      media.timeScale = static_cast<TimeScale>(c.u32());
      c.skip(4);
    }
    if (media.timeScale <= 0) c.fail("media time scale " + std::to_string(media.timeScale));
    media.language = c.u16();
    media.quality = c.u16();
  }

  // Serves both the media's handler and the data handler inside 'minf'; the latter passes nullptr
  // because its name is not kept. For the first form of name, the six bytes 05 'V' 'i' 'd' 'e' 'o'
  // start with 5 = 6 - 1, so the length byte is dropped and "Video" remains.
  static void parseHdlr(AtomReader c, OSType* subtype, std::string* name) {
    versionFlags(c);
    c.u32();  // component type: 'mhlr', 'dhlr' or 0
    *subtype = c.u32();
    c.skip(12);
    if (name != nullptr) {
      auto raw = c.rest();
      // A Pascal string in QuickTime files, a C string in others.
      if (!raw.empty() && raw[0] == raw.size() - 1) raw.erase(raw.begin());
      while (!raw.empty() && raw.back() == 0) raw.pop_back();
      name->assign(raw.begin(), raw.end());
    }
  }

  void parseMinf(AtomReader body, MediaRecord& media, int depth) {
    if (depth > kMaxAtomDepth) body.fail("atoms nested too deeply");
    std::optional<AtomReader> stbl;
    ChildAtom child;
    while (nextChild(body, &child)) {
      switch (child.type) {
        case FourCC("vmhd"):
        case FourCC("smhd"):
        case FourCC("gmhd"):
        case FourCC("nmhd"):
        case FourCC("hmhd"):
        case FourCC("sthd"):
          // These header types are kept whole and not interpreted. There is one slot for them, so
          // a later one replaces an earlier one.
          media.mediaInfoHeader = wholeAtom(child);
          break;
        case FourCC("hdlr"): {
          OSType subtype = 0;
          parseHdlr(child.body, &subtype, nullptr);
          // A zero subtype carries no information, so the value the record already has is left
          // alone.
          if (subtype != 0) media.dataHandlerSubType = subtype;
          break;
        }
        case FourCC("dinf"): {
          ChildAtom d;
          while (nextChild(child.body, &d)) {
            if (d.type == FourCC("dref")) parseDref(d.body, media);
          }
          break;
        }
        case FourCC("stbl"):
          // Put off until the loop is done, so the data references are in place before the sample
          // tables are read, even when 'stbl' comes first.
          stbl = child.body;
          break;
        default:
          media.keptMediaInfoAtoms.push_back(wholeAtom(child));
          break;
      }
    }
    if (stbl) parseStbl(*stbl, media);
  }

  static void parseDref(AtomReader c, MediaRecord& media) {
    versionFlags(c);
    const uint32_t count = c.u32();
    // The smallest entry is 12 bytes: size, type, then version and flags. The check bounds the
    // count before reserve uses it.
    c.requireItems(count, 12, "data reference list");
    media.dataRefs.clear();
    media.dataRefs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      ChildAtom entry;
      if (!nextChild(c, &entry)) c.fail("data reference " + std::to_string(i + 1) + " of " + std::to_string(count) + " is missing");
      DataRefRecord ref;
      ref.type = entry.type;
      // This call also moves the cursor past the version and flags, so it has to come before
      // rest(), which then takes the reference data alone.
      ref.flags = versionFlags(entry.body).flags;
      ref.data = entry.body.rest();
      media.dataRefs.push_back(std::move(ref));
    }
    // The index counts from 1, as sample descriptions do, and 0 means that no reference names the
    // movie's own file. The first match wins, and the search stops at kMaxDataRefs.
    media.selfDataRefIndex = 0;
    for (size_t i = 0; i < media.dataRefs.size() && i < kMaxDataRefs; ++i) {
      if (media.dataRefs[i].isSelf()) {
        media.selfDataRefIndex = static_cast<uint16_t>(i + 1);
        break;
      }
    }
  }

  // One row of the sample-to-chunk table. Chunks and descriptions are numbered from 1 here, as in
  // the file, while samples in the media's records count from 0.
  struct StscRow {
    uint32_t firstChunk, samplesPerChunk, descriptionIndex;
  };

  // The sample tables as read, before they are checked against each other
  // and turned into the media's chunks, sizes and durations.
  struct SampleTableAtoms {
    std::vector<StscRow> stsc;
    std::vector<uint64_t> chunkOffsets;
    // Optional because a missing table and an empty one mean opposite things: without a table
    // every sample is a sync sample, with an empty one none is.
    std::optional<std::vector<uint32_t>> syncSamples;
    std::vector<TimeToSampleRun> stts;
    bool sawStts = false, sawStsc = false, sawStsz = false, sawStco = false, tooManySamples = false;
    uint32_t constantSize = 0;
    uint64_t sizeCount = 0;
    // A cursor left at the first size, so a large table is not copied before it is needed. It
    // points into the buffer being parsed and must not outlive parseStbl.
    std::optional<AtomReader> sizeTable;
    std::vector<uint32_t> compactSizes;
  };

  // Gives the checks that run after the loop, with no cursor of their own, the same exception type
  // as a failing read, so parseMovieAtom handles both alike.
  [[noreturn]] static void failIn(const std::string& where, const std::string& what) {
    throw MalformedMovie(where + ": " + what);
  }

  // Works in two passes. The loop reads each table by itself in whatever order the file has them;
  // the code after it checks them against each other and fills the media. The later steps depend
  // on that order: the row check needs the descriptions, the chunks need checked rows, and sizes
  // and durations need the sample count the chunks give.
  void parseStbl(AtomReader body, MediaRecord& media) {
    SampleTableAtoms tables;
    ChildAtom child;
    while (nextChild(body, &child)) {
      AtomReader& c = child.body;
      switch (child.type) {
        case FourCC("stsd"):
          parseStsd(c, media);
          break;
        case FourCC("stts"):
          parseStts(c, tables);
          break;
        case FourCC("stss"):
          parseStss(c, tables);
          break;
        case FourCC("stsc"):
          parseStsc(c, tables);
          break;
        case FourCC("stsz"):
          parseStsz(c, tables, media);
          break;
        case FourCC("stz2"):
          parseStz2(c, tables);
          break;
        case FourCC("stco"):
        case FourCC("co64"):
          parseChunkOffsets(c, child.type == FourCC("co64"), tables);
          break;
        case FourCC("ctts"):
          parseCtts(c, media);
          break;
        default:
          // Written back as read: dropping a table the samples rely on
          // (which are disposable, how they group) would change the movie.
          media.keptSampleTableAtoms.push_back(wholeAtom(child));
          break;
      }
    }
    // Stays 0 on the early returns below and gets the real count only when all sample tables have
    // been accepted.
    media.keptTablesSampleCount = 0;

    const std::string where = body.where();
    if (!tables.sawStsz && !tables.sawStco && !tables.sawStsc) return;  // a media without samples
    // Leaves before the chunks are built, so a media whose samples are left out has descriptions
    // but no chunks, sizes or durations.
    if (tables.tooManySamples) return;
    if (!tables.sawStsz) failIn(where, "no sample size table ('stsz')");
    if (!tables.sawStco) failIn(where, "no chunk offset table ('stco' or 'co64')");
    if (!tables.sawStsc) failIn(where, "no sample-to-chunk table ('stsc')");
    checkSampleToChunk(tables, media, where);
    const uint64_t samples = buildChunks(tables, media);
    fillSampleSizes(tables, samples, media);
    if (samples > 0 && (!tables.sawStts || tables.stts.empty())) {
      failIn(where, "no time-to-sample table ('stts') for the samples");
    }
    fillDurations(tables.stts, samples, media);
    media.keptTablesSampleCount = samples;
    // Needs the final sample count, since sync numbers beyond it have to be dropped.
    if (tables.syncSamples) markNonSyncSamples(*tables.syncSamples, samples, media);
  }

  static void parseStsd(AtomReader& c, MediaRecord& media) {
    versionFlags(c);
    const uint32_t count = c.u32();
    c.requireItems(count, 16, "sample description table");
    media.descriptions.clear();
    media.descriptions.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      c.need(4, "a sample description");
      // The size is peeked at without moving the cursor, so that bytes(size) below returns the
      // description with its size field, the form in which a SampleDescription starts. The minimum
      // of 16 is that common head.
      const uint32_t size = bytes::loadBE32(c.current());
      if (size < 16) c.fail("sample description " + std::to_string(i + 1) + " has size " + std::to_string(size));
      if (size > c.remaining()) {
        c.fail("sample description " + std::to_string(i + 1) + " claims " + std::to_string(size) +
               " bytes, only " + std::to_string(c.remaining()) + " left");
      }
      media.descriptions.push_back(c.bytes(size));
    }
  }

  static void parseStts(AtomReader& c, SampleTableAtoms& tables) {
    versionFlags(c);
    const uint32_t count = c.u32();
    c.requireItems(count, 8, "time-to-sample table");
    tables.stts.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      TimeToSampleRun run;
      run.count = c.u32();
      run.duration = c.u32();
      // Empty runs time no sample. Dropping them means that a table made up of nothing else counts
      // as missing, and that fillDurations can rely on its last run being a real one.
      if (run.count > 0) tables.stts.push_back(run);
    }
    tables.sawStts = true;
  }

  static void parseStss(AtomReader& c, SampleTableAtoms& tables) {
    versionFlags(c);
    const uint32_t count = c.u32();
    c.requireItems(count, 4, "sync sample table");
    std::vector<uint32_t> numbers;
    numbers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) numbers.push_back(c.u32());
    // Assigned even when there are no entries, so that an empty table is still told apart from a
    // missing one.
    tables.syncSamples = std::move(numbers);
  }

  static void parseStsc(AtomReader& c, SampleTableAtoms& tables) {
    versionFlags(c);
    const uint32_t count = c.u32();
    c.requireItems(count, 12, "sample-to-chunk table");
    tables.stsc.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Braces fix the evaluation order from left to right, so the three reads fill the fields in
      // file order. Function arguments in parentheses would not promise that.
      StscRow row{c.u32(), c.u32(), c.u32()};
      tables.stsc.push_back(row);
    }
    tables.sawStsc = true;
  }

  static void parseStsz(AtomReader& c, SampleTableAtoms& tables, MediaRecord& media) {
    versionFlags(c);
    tables.constantSize = c.u32();
    tables.sizeCount = c.u32();
    // A constant size of 0 means that each sample has its own entry. Otherwise the count stands
    // alone with no table behind it, and needs the separate limit below.
    if (tables.constantSize == 0) {
      c.requireItems(tables.sizeCount, 4, "sample size table");
      tables.sizeTable = c;
    } else if (tables.sizeCount > kMaxSamplesPerMedia) {
      // Nothing in the file backs such a count (sound media can
      // have it honestly): the media is kept without its samples.
      SysLog("%s: %s samples of one size are more than are read; the media's samples are left out\n",
             c.where().c_str(), std::to_string(tables.sizeCount).c_str());
      tables.tooManySamples = true;
      media.samplesNotRead = tables.sizeCount;
    }
    tables.sawStsz = true;
  }

  // Compact sizes: 4, 8 or 16 bits each.
  static void parseStz2(AtomReader& c, SampleTableAtoms& tables) {
    versionFlags(c);
    c.skip(3);
    const uint8_t bits = c.u8();
    tables.sizeCount = c.u32();
    if (bits != 4 && bits != 8 && bits != 16) c.fail("compact sample sizes of " + std::to_string(bits) + " bits");
    // Rounds up to whole bytes: three 4-bit sizes need (12 + 7) / 8 = 2 bytes.
    c.requireItems((tables.sizeCount * bits + 7) / 8, 1, "compact sample size table");
    auto& sizes = tables.compactSizes;
    sizes.clear();
    sizes.reserve(static_cast<size_t>(tables.sizeCount));
    uint8_t pair = 0;
    for (uint64_t i = 0; i < tables.sizeCount; ++i) {
      if (bits == 16) {
        sizes.push_back(c.u16());
      } else if (bits == 8) {
        sizes.push_back(c.u8());
      } else {
        // Two 4-bit sizes share a byte, high half first. The bytes 5A 30 with a count of 3 give 5,
        // 10 and 3, and the last low half is padding.
        if (i % 2 == 0) pair = c.u8();
        sizes.push_back(i % 2 == 0 ? pair >> 4 : pair & 0x0F);
      }
    }
    // Clears what an earlier 'stsz' may have set, because fillSampleSizes would prefer its table
    // to the compact sizes.
    tables.constantSize = 0;
    tables.sizeTable.reset();
    tables.sawStsz = true;
  }

  static void parseChunkOffsets(AtomReader& c, bool wide, SampleTableAtoms& tables) {
    versionFlags(c);
    const uint32_t count = c.u32();
    c.requireItems(count, wide ? 8 : 4, "chunk offset table");
    tables.chunkOffsets.clear();
    tables.chunkOffsets.reserve(count);
    // Both widths end up as 64-bit offsets, so nothing after this needs to know which atom they
    // came from.
    for (uint32_t i = 0; i < count; ++i) tables.chunkOffsets.push_back(wide ? c.u64() : c.u32());
    tables.sawStco = true;
  }

  static void parseCtts(AtomReader& c, MediaRecord& media) {
    const auto vf = versionFlags(c);
    const uint32_t count = c.u32();
    c.requireItems(count, 8, "composition offset table");
    // Version and flags are joined again into the 32-bit word they were read from: version 1 with
    // flags 0 gives 0x01000000. The offsets are likewise kept as raw 32-bit values, not
    // interpreted by version.
    media.compositionOffsetsVersionFlags = (uint32_t{vf.version} << 24) | vf.flags;
    media.compositionOffsets.clear();
    media.compositionOffsets.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      CompositionOffsetRun run;
      run.count = c.u32();
      run.offset = c.u32();
      media.compositionOffsets.push_back(run);
    }
  }

  // Each sample-to-chunk row names a chunk after the previous row's and a
  // sample description the media has; the first row starts at chunk 1.
  static void checkSampleToChunk(const SampleTableAtoms& tables, const MediaRecord& media, const std::string& where) {
    // buildChunks relies on what is proved here: with any chunks present there is a first row, it
    // covers chunk 1, and the rows rise strictly. A row that starts beyond the last chunk is
    // allowed and has no effect.
    const auto& stsc = tables.stsc;
    for (size_t i = 0; i < stsc.size(); ++i) {
      if (stsc[i].firstChunk == 0) failIn(where, "sample-to-chunk row " + std::to_string(i + 1) + " names chunk 0");
      if (i > 0 && stsc[i].firstChunk <= stsc[i - 1].firstChunk) {
        failIn(where, "sample-to-chunk rows out of order at row " + std::to_string(i + 1));
      }
      if (stsc[i].descriptionIndex == 0 || stsc[i].descriptionIndex > media.descriptions.size()) {
        failIn(where, "sample-to-chunk row " + std::to_string(i + 1) + " names sample description " +
                          std::to_string(stsc[i].descriptionIndex) + " of " +
                          std::to_string(media.descriptions.size()));
      }
    }
    if (!tables.chunkOffsets.empty() && (stsc.empty() || stsc[0].firstChunk != 1)) {
      failIn(where, "the sample-to-chunk table does not start at chunk 1");
    }
  }

  // Chunks from the sample-to-chunk rows: each row holds from its first
  // chunk up to the next row's. Samples that the size table does not hold
  // are cut off, as are chunks past the last sample. Returns the number of
  // samples the chunks hold.
  static uint64_t buildChunks(const SampleTableAtoms& tables, MediaRecord& media) {
    const auto& stsc = tables.stsc;
    uint64_t total = 0;
    size_t row = 0;
    // Rows (chunk 1, 3 samples) and (chunk 3, 2 samples) with four offsets and 9 sizes give chunks
    // of 3, 3, 2 and 1 samples, starting at samples 0, 3, 6 and 8. The loop index counts from 0
    // and the rows from 1, hence the chunk + 1 in the row search.
    for (size_t chunk = 0; chunk < tables.chunkOffsets.size() && total < tables.sizeCount; ++chunk) {
      while (row + 1 < stsc.size() && stsc[row + 1].firstChunk <= chunk + 1) ++row;
      uint64_t n = stsc[row].samplesPerChunk;
      // A chunk without samples gets no record, so a position in media.chunks need not match the
      // chunk's number in the file.
      if (n == 0) continue;
      n = std::min<uint64_t>(n, tables.sizeCount - total);
      ChunkRecord rec;
      rec.offset = tables.chunkOffsets[chunk];
      rec.firstSample = static_cast<uint32_t>(total);
      rec.sampleCount = static_cast<uint32_t>(n);
      rec.descriptionIndex = stsc[row].descriptionIndex;
      media.chunks.push_back(rec);
      total += n;
    }
    return std::min(total, tables.sizeCount);
  }

  static void fillSampleSizes(const SampleTableAtoms& tables, uint64_t samples, MediaRecord& media) {
    if (tables.sizeTable) {
      // Reads through a copy, as the tables are const here. There are at most sizeCount samples,
      // and parseStsz has checked that many entries, so these reads stay inside the table.
      AtomReader sizes = *tables.sizeTable;
      media.sampleSizes.reserve(samples);
      for (uint64_t i = 0; i < samples; ++i) media.sampleSizes.push_back(sizes.u32());
    } else if (!tables.compactSizes.empty()) {
      media.sampleSizes.assign(tables.compactSizes.begin(),
                               tables.compactSizes.begin() + static_cast<ptrdiff_t>(samples));
    } else {
      media.sampleSizes.assign(samples, tables.constantSize);
    }
  }

  // Durations: the runs cut to the samples there are; a table that runs
  // short gives the remaining samples the last duration.
  static void fillDurations(const std::vector<TimeToSampleRun>& stts, uint64_t samples, MediaRecord& media) {
    // Runs of (4 samples, 100) and (10 samples, 50) for 6 samples become (4, 100) and (2, 50). For
    // 20 samples both are kept whole and a run of (6, 50) is added for the rest.
    uint64_t timed = 0;
    for (const auto& run : stts) {
      if (timed >= samples) break;
      TimeToSampleRun r = run;
      r.count = static_cast<uint32_t>(std::min<uint64_t>(r.count, samples - timed));
      media.timeToSample.push_back(r);
      timed += r.count;
    }
    if (timed < samples) {
      // back() is valid here: samples is above 0, parseStbl has refused an empty table in that
      // case, and the loop has therefore stored at least one run.
      const uint32_t duration = media.timeToSample.back().duration;
      uint64_t missing = samples - timed;
      while (missing > 0) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(missing, 0xFFFFFFFFu));
        media.timeToSample.push_back({n, duration});
        missing -= n;
      }
    }
  }

  static void markNonSyncSamples(const std::vector<uint32_t>& syncSamples, uint64_t samples, MediaRecord& media) {
    // A flag for each sample lets the file's numbers come in any order or more than once. With 5
    // samples and sync numbers 1 and 4, the list of non-sync samples becomes 1, 2 and 4, counted
    // from 0 and in rising order.
    std::vector<bool> sync(static_cast<size_t>(samples), false);
    for (uint32_t number : syncSamples) {
      // File numbers count from 1. Zero and numbers beyond the last sample are ignored, not
      // refused, as samples may have been cut off by buildChunks.
      if (number >= 1 && number <= samples) sync[number - 1] = true;
    }
    for (uint64_t i = 0; i < samples; ++i) {
      if (!sync[static_cast<size_t>(i)]) media.nonSyncSamples.push_back(static_cast<uint32_t>(i));
    }
  }

  MovieRecord& m_movie;
};

}  // namespace

namespace {

// strerror's text without its shared buffer: two threads may fail at once.
std::string systemErrorText(int err) {
  // This is the form of strerror_r that returns the text, which may lie outside buf. The returned
  // pointer is therefore what is used, and it is copied into the string before buf goes away.
  char buf[256];
  return ::strerror_r(err, buf, sizeof buf);
}

// Checks the movie header found among the top-level atoms and parses its
// body. name is the file's path (or what stands for it) in messages.
OSErr parseMovieAtom(const std::string& name, const TopLevelScan& atoms, uint64_t fileSize,
                     const std::function<OSErr(std::vector<uint8_t>* body)>& readBody,
                     std::unique_ptr<MovieRecord>* outMovie) {
  // Common to both entry points below, which differ only in how readBody fetches the bytes. The
  // output is assigned on success alone; both callers have reset it beforehand, so a failure
  // leaves it empty.
  const std::optional<TopLevelAtom>& moov = atoms.moov;
  if (!moov) {
    SysLog("%s is not a readable movie: no movie header ('moov') among its top-level atoms\n", name.c_str());
    return badMovieFileErr;
  }
  // Comparing with what is left after the offset avoids adding offset and size, which could
  // overflow when the size is a huge claimed value.
  if (moov->size > fileSize - moov->offset) {
    SysLog("%s is damaged: its movie header claims %s bytes but the file ends after %s (truncated?)\n", name.c_str(),
           std::to_string(moov->size).c_str(), std::to_string(fileSize - moov->offset).c_str());
    return badMovieFileErr;
  }
  if (moov->size > kMaxMovieHeaderBytes) {
    SysLog("%s: a movie header of %s bytes is too large to read\n", name.c_str(), std::to_string(moov->size).c_str());
    return badMovieFileErr;
  }
  try {
    // Sized before readBody is called, which is expected to fill the body exactly. The atom's own
    // header is left out, because parseMoov starts at the first child.
    std::vector<uint8_t> body(static_cast<size_t>(moov->size - moov->headerSize));
    if (OSErr err = readBody(&body); err != noErr) return err;
    auto movie = std::make_unique<MovieRecord>();
    MovieParser parser(*movie);
    parser.parseMoov(AtomReader(body.data(), body.size(), "moov"), 0, true);
    parser.finish();
    // Comes from the scan of the top-level atoms, so it is separate from hasFragments, which the
    // parser sets for an 'mvex' inside the header.
    movie->fileHasMovieFragment = atoms.hasMovieFragment;
    *outMovie = std::move(movie);
  } catch (const MalformedMovie& e) {
    SysLog("%s is not a readable movie: %s\n", name.c_str(), e.what());
    return badMovieFileErr;
  } catch (const std::bad_alloc&) {
    SysLog("Not enough memory to read the movie %s\n", name.c_str());
    return memFullErr;
  } catch (const std::length_error&) {
    SysLog("Not enough memory to read the movie %s\n", name.c_str());
    return memFullErr;
  }
  return noErr;
}

}  // namespace


// Parses a movie held in memory. The bytes need to stay valid only during the call, and filePath
// is not set, because name serves for messages alone.
OSErr ParseMovieBytes(const uint8_t* data, size_t size, const std::string& name,
                      std::unique_ptr<MovieRecord>* outMovie) {
  if (outMovie == nullptr || (data == nullptr && size > 0)) return SetMoviesError(paramErr);
  outMovie->reset();
  const TopLevelScan atoms = ScanTopLevelBytes(data, size);
  const OSErr err = parseMovieAtom(
      name, atoms, size,
      [&](std::vector<uint8_t>* body) {
        // parseMovieAtom has checked that the header lies within size before it calls this, so the
        // copy stays in bounds. An empty body is skipped because its data() may be null, which
        // memcpy does not allow.
        if (!body->empty()) std::memcpy(body->data(), data + atoms.moov->offset + atoms.moov->headerSize, body->size());
        return OSErr{noErr};
      },
      outMovie);
  return SetMoviesError(err);
}

// Like ParseMovieBytes, but reads just the movie header into memory after scanning the top-level
// atoms. A missing file gives fnfErr, other failures to open or read give ioErr, and something
// that is not a regular file gives badMovieFileErr.
OSErr ParseMovieFile(const std::string& path, std::unique_ptr<MovieRecord>* outMovie) {
  if (outMovie == nullptr) return SetMoviesError(paramErr);
  outMovie->reset();
  const fileio::OpenedFile file = fileio::openForReading(path);
  if (file.status == notAFileErr) {
    SysLog("Cannot read movie file %s: not a regular file\n", path.c_str());
    return SetMoviesError(badMovieFileErr);
  }
  if (!file) {
    const OSErr err = file.error == ENOENT ? fnfErr : ioErr;
    SysLog("Cannot open movie file %s: %s\n", path.c_str(), fileio::describeOpenFailure(file).c_str());
    return SetMoviesError(err);
  }
  // Borrowed from file, which closes over the whole function; the scan and the later header read
  // both use it.
  const int fd = file.fd.get();
  OSErr scanStatus = noErr;
  const auto atoms = ScanTopLevel(fd, file.size(), &scanStatus);
  if (!atoms) {
    SysLog("Cannot read movie file %s: %s\n", path.c_str(),
           scanStatus == eofErr ? "the file ended while it was being read" : systemErrorText(errno).c_str());
    return SetMoviesError(ioErr);
  }
  const OSErr err = parseMovieAtom(
      path, *atoms, file.size(),
      [&](std::vector<uint8_t>* body) {
        const OSErr readErr = fileio::readAll(fd, atoms->moov->offset + atoms->moov->headerSize, body->data(),
                                              body->size());
        if (readErr == noErr) return OSErr{noErr};
        SysLog("Cannot read the movie header of %s: %s\n", path.c_str(),
               readErr == eofErr ? "the file ended while it was being read" : systemErrorText(errno).c_str());
        return OSErr{ioErr};
      },
      outMovie);
  // Stored as an absolute path so that it still names the same file if the working directory
  // changes.
  if (err == noErr) (*outMovie)->filePath = fs_services::absolutePath(path);
  return SetMoviesError(err);
}

// Hands the parsed movie out as a bare Movie. On success the caller owns it; on failure *outMovie
// is null, so an old value is not left behind.
OSErr NewMovieFromPath(const std::string& path, Movie* outMovie) {
  if (outMovie == nullptr) return SetMoviesError(paramErr);
  *outMovie = nullptr;
  std::unique_ptr<MovieRecord> movie;
  const OSErr err = ParseMovieFile(path, &movie);
  if (err != noErr) return SetMoviesError(err);
  *outMovie = movie.release();
  return SetMoviesError(noErr);
}

