/*
 * Records audio input to WAV files while the host transport rolls, with a JSON index that places
 * each file on the host timeline. The audio thread copies samples into a ring and queues one
 * header per block; a writer thread takes the headers in order, cuts the material into segments
 * and writes them. Arming registers a configuration under a new id, and each header carries the id
 * it was pushed under, which is how the writer tells one arming from the next. A capture armed
 * before prepare starts once prepare has run.
 */
#include "plugin/timeline/TimelineCapture.h"

#include "common/AtomicFile.h"
#include "common/InstanceId.h"

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace vesk::capture
{
namespace
{
// A juce::AbstractFifo keeps one place free, so at most 4095 headers can wait.
constexpr int headerCapacity = 4096;
// Frames interleaved per write: a block of 10000 frames goes out as 4096, 4096 and 1808.
constexpr int chunkFrames = 4096;
constexpr int wavHeaderBytes = 56;
constexpr juce::int64 minimumFreeBytes = 268435456; // 256 MiB

struct Config
{
    bool armed = false;
    juce::File dir;
    juce::String instanceId;
    juce::String trackName;
    int mode = 0;

    // The takes lie beside the index and share its prefix: id.json, id-0001.wav, id-0002.wav.
    juce::File indexFile() const { return dir.getChildFile (instanceId + ".json"); }
};

// Describes one block in the ring. The ring itself has no block marks, so headers and samples must
// be queued and consumed in the same order and in equal amounts.
struct BlockHeader
{
    std::uint32_t configId = 0;
    std::int32_t numSamples = 0; // 0: the transport stopped
    std::int64_t timeInSamples = 0;
    double ppq = 0.0;
    double bpm = 0.0;
    std::int32_t timeSigNum = 0;
    std::int32_t timeSigDen = 0;
    // Says which optional host values were present; a value without its bit stays 0. A block with
    // ppq and time signature but no tempo carries 1 + 4 = 5.
    std::uint8_t flags = 0;

    enum : std::uint8_t { hasPpq = 1, hasBpm = 2, hasTimeSig = 4, droppedBefore = 8 };
};

// One WAV file as the index lists it. Tempo, time signature and ppq are those of its first block.
// While a stream is open, the last entry of segments belongs to it.
struct Segment
{
    juce::String file;
    juce::int64 hostStartSample = 0;
    juce::int64 numSamples = 0;
    double ppqStart = 0.0;
    bool hasPpq = false;
    double bpm = 0.0;
    bool hasBpm = false;
    int timeSigNum = 0;
    int timeSigDen = 0;
};

// writeInt puts the low byte first on every platform, as RIFF fields need.
void writeLe32 (juce::OutputStream& out, std::uint32_t v) { out.writeInt ((int) v); }
} // namespace

struct TimelineCapture::Impl final : juce::Thread
{
    explicit Impl (TimelineCapture& o) : juce::Thread ("VeskEQ capture writer"), owner (o) {}

    ~Impl() override { stopWriter(); }

    // ---- shared configuration ----
    double sampleRate = 0.0;
    // The same rate for getStatus on the message thread, which may run while
    // the host prepares on another thread.
    std::atomic<double> publishedRate { 0.0 };
    // The rate, channel count and ring size change only in prepare, after the writer has stopped;
    // that is why they need no lock.
    int channels = 2;
    int ringSize = 0;
    // The ring, the header places and the writer's scratch exist only while a
    // capture may be running: made when one is armed (or prepared armed) and
    // given back once the writer has let the last one go. An active config id
    // implies they exist; they are made and freed only under the mutex while
    // no id is active and no push is under way.
    std::vector<float> ring;
    juce::AbstractFifo ringFifo { 2 };
    std::vector<BlockHeader> headers;
    juce::AbstractFifo headerFifo { headerCapacity };
    std::vector<float> scratch;
    std::atomic<bool> buffersMade { false };
    std::atomic<bool> pushing { false }; // the audio thread is inside push

    std::atomic<bool> running { false };
    // The arming that push records for, 0 for none. The writer follows it with currentId and
    // publishes what it has reached in writerConfigId.
    std::atomic<std::uint32_t> activeConfigId { 0 };
    std::atomic<std::uint32_t> serviceCount { 0 };
    std::atomic<std::uint32_t> writerConfigId { 0 };
    std::atomic<juce::int64> framesWritten { 0 };
    std::atomic<juce::int64> droppedBlocks { 0 };
    std::atomic<juce::int64> maxBytes { 2147483648LL };
    std::atomic<bool> dropPending { false };
    std::atomic<std::uint32_t> disarmsRequested { 0 };
    std::uint32_t disarmsReported = 0; // writer

    mutable std::mutex mutex;
    Config pending;
    juce::String folderError; // why the last arming records nothing; under the mutex
    std::map<std::uint32_t, Config> configs;
    std::uint32_t configCounter = 0;

    // Both hooks run on the writer thread without a lock, so they have to be set before prepare
    // starts it.
    std::function<juce::int64 (const juce::File&)> freeSpace;
    std::function<void()> stall;

    // ---- audio thread ----
    bool capturing = false;

    // ---- writer ----
    TimelineCapture& owner;
    Config current;
    std::uint32_t currentId = 0;
    // Highest id the writer has switched to. It outlives a disarm, so a late block of an ended
    // arming is recognised and not recorded.
    std::uint32_t lastSeenId = 0;
    std::vector<Segment> segments;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::int64 framesInSegment = 0;
    juce::int64 expectedPosition = 0;
    juce::int64 lastBlockLength = 0;
    // Sample bytes of all segments in the index, earlier sessions included; this is what maxBytes
    // limits.
    juce::int64 totalBytes = 0;
    int segmentCounter = 0;
    // Set when this arming can record no more. Blocks are then consumed and counted as dropped
    // until the next switchTo.
    bool stopped = false;
    juce::uint32 lastIndexWrite = 0;

    // Under the mutex, while no config is active.
    void makeBuffersLocked()
    {
        // Existing buffers are kept on a second arming, because blocks of the previous one may
        // still be queued in them.
        if (buffersMade.load() || ringSize <= 0)
            return;
        // Planar layout: channel c starts at c * ringSize. The scratch buffer is interleaved, as
        // WAV data is.
        ring.assign ((size_t) (channels * ringSize), 0.0f);
        ringFifo.setTotalSize (ringSize);
        ringFifo.reset();
        headers.assign ((size_t) headerCapacity, {});
        headerFifo.reset();
        scratch.assign ((size_t) (channels * chunkFrames), 0.0f);
        buffersMade.store (true);
    }

    // Under the mutex, with the audio thread out of push.
    void freeBuffersLocked()
    {
        buffersMade.store (false);
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        std::vector<float>().swap (ring);
        std::vector<BlockHeader>().swap (headers);
        std::vector<float>().swap (scratch);
    }

    // Writer: nothing armed, nothing active, nothing in flight.
    void freeBuffersWhenIdle()
    {
        // A cheap test without the lock, since this runs on every pass. The state is tested again
        // under the mutex because an arming may slip in between.
        if (! buffersMade.load() || currentId != 0 || activeConfigId.load() != 0)
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        // The order matters: with the id at 0, a push that begins later touches no buffer, and one
        // that has just ended has already queued its header, which the last test finds. If the
        // test fails, a later pass tries again.
        if (pending.armed || activeConfigId.load() != 0 || pushing.load() || headerFifo.getNumReady() > 0)
            return;
        freeBuffersLocked();
    }

    // Under the mutex.
    void registerPendingLocked()
    {
        if (! pending.armed)
            return;
        makeBuffersLocked();
        // Ids start at 1 and only grow; 0 means none, and handleHeader relies on newer armings
        // having larger ids.
        const auto id = ++configCounter;
        configs[id] = pending;
        // Stored last: from here on push may use the buffers and the writer may look the id up in
        // configs.
        activeConfigId.store (id);
    }

    void stopWriter()
    {
        if (! running.load() && ! isThreadRunning())
            return;
        running.store (false);
        // Turns push away before the thread ends. pending stays armed, so a following prepare
        // resumes the capture under a new id.
        activeConfigId.store (0);
        signalThreadShouldExit();
        notify();
        stopThread (5000);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            const bool hadWork = servicePass();
            // Push does not wake the writer, so it polls every 5 ms; disarm and stopWriter cut the
            // wait short with notify.
            if (! hadWork)
                wait (5);
        }
        // Blocks queued before the stop are still written. With the active id at 0, this pass then
        // closes the segment through switchTo.
        servicePass();
        closeSegment();
        stopped = false;
        currentId = 0;
        writerConfigId.store (0);
    }

    // One pass over everything queued. True when a header was waiting at its start.
    bool servicePass()
    {
        const bool hadWork = headerFifo.getNumReady() > 0;
        while (headerFifo.getNumReady() > 0)
        {
            int start1, size1, start2, size2;
            headerFifo.prepareToRead (1, start1, size1, start2, size2);
            const BlockHeader header = headers[(size_t) start1];
            handleHeader (header);
            // Released only after the block is dealt with, so an empty header queue tells
            // waitForWriter that no block is still being written.
            headerFifo.finishedRead (1);
        }

        const auto wanted = activeConfigId.load();
        // Switching waits for an empty queue, so a disarm does not cut off blocks already queued
        // under the old id.
        if (wanted != currentId && headerFifo.getNumReady() == 0)
            switchTo (wanted);

        // About once a second the sizes and the index are brought up to date, so that an open take
        // is readable to its last refresh. The unsigned difference stays right when the
        // millisecond counter wraps.
        if (currentId != 0 && stream != nullptr && juce::Time::getMillisecondCounter() - lastIndexWrite > 1000)
        {
            updateSizes();
            segments.back().numSamples = framesInSegment;
            writeIndex();
        }

        // By now the segment is closed and the index written. Disarms that came between two passes
        // share one callback, which runs on the writer thread. If a new arming follows at once,
        // the report waits until that one ends too.
        if (currentId == 0 && disarmsReported != disarmsRequested.load() && headerFifo.getNumReady() == 0)
        {
            disarmsReported = disarmsRequested.load();
            if (owner.onDisarmFinished)
                owner.onDisarmFinished();
        }

        freeBuffersWhenIdle();
        serviceCount.fetch_add (1);
        return hadWork;
    }

    // Every path for a block with samples must take exactly its numSamples out of the ring,
    // through discard or writeBlock; otherwise later headers would be paired with the wrong audio.
    void handleHeader (const BlockHeader& header)
    {
        if (header.configId != currentId)
        {
            // A block may arrive before servicePass has noticed the new id, so the header itself
            // triggers the switch.
            if (header.configId > lastSeenId)
                switchTo (header.configId);
            else
            {
                discard (header);
                return;
            }
        }

        if (header.numSamples == 0)
        {
            closeSegment();
            return;
        }
        if (currentId == 0 || stopped)
        {
            if (stopped)
                droppedBlocks.fetch_add (1);
            discard (header);
            return;
        }

        if (stream != nullptr)
        {
            const auto& seg = segments.back();
            bool split = (header.flags & BlockHeader::droppedBefore) != 0;
            // Tempo is compared with the start of the segment, not the previous block, so a slow
            // ramp splits as well once it has drifted more than 0.5 percent. From 120 bpm, 120.5
            // stays and 121 splits.
            if ((header.flags & BlockHeader::hasBpm) && seg.hasBpm && std::abs (header.bpm - seg.bpm) > 0.005 * seg.bpm)
                split = true;
            // A deviation of up to one block is tolerated. With 512-sample blocks and 48000
            // expected, 48512 continues the segment and 48513 starts a new one.
            if (std::abs (header.timeInSamples - expectedPosition) > lastBlockLength)
                split = true;
            // A segment begun without a time signature holds 0/0, so the first block that brings
            // one splits it.
            if ((header.flags & BlockHeader::hasTimeSig)
                && (header.timeSigNum != seg.timeSigNum || header.timeSigDen != seg.timeSigDen))
                split = true;
            if (split)
                closeSegment();
        }
        if (stream == nullptr && ! openSegment (header))
        {
            discard (header);
            return;
        }
        writeBlock (header);
        expectedPosition = header.timeInSamples + header.numSamples;
        lastBlockLength = header.numSamples;
    }

    void discard (const BlockHeader& header)
    {
        if (header.numSamples > 0)
            ringFifo.finishedRead (header.numSamples);
    }

    // Returns false when no file could be opened, and the caller then discards the block. Too
    // little disk space ends the arming, while a failed open costs only this block and the next
    // one tries again under another number.
    bool openSegment (const BlockHeader& header)
    {
        const auto free = freeSpace ? freeSpace (current.dir) : current.dir.getBytesFreeOnVolume();
        if (free < minimumFreeBytes)
        {
            stopped = true;
            droppedBlocks.fetch_add (1);
            return false;
        }

        juce::File file;
        // The counter alone is not enough: files may exist that the index does not list, for
        // example when loadIndex rejected it and began again at 0.
        do
        {
            ++segmentCounter;
            file = current.dir.getChildFile (current.instanceId + "-" + juce::String (segmentCounter).paddedLeft ('0', 4) + ".wav");
        } while (file.exists());

        // Made owner-only by open itself, so the take is never readable by others.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, vesk::files::privateFileMode);
        if (fd < 0)
        {
            droppedBlocks.fetch_add (1);
            return false;
        }
        ::close (fd);
        // The stream reopens the empty file just created, which keeps its permissions; writing
        // starts at position 0.
        auto out = std::make_unique<juce::FileOutputStream> (file, 16384);
        if (out->failedToOpen())
        {
            droppedBlocks.fetch_add (1);
            return false;
        }
        stream = std::move (out);

        const auto rate = (std::uint32_t) std::nearbyint (sampleRate);
        stream->write ("RIFF", 4);
        // The three zeros in this header, at bytes 4, 44 and 52, are placeholders that updateSizes
        // fills in.
        writeLe32 (*stream, 0);
        stream->write ("WAVE", 4);
        stream->write ("fmt ", 4);
        writeLe32 (*stream, 16);
        // Format 3 is IEEE float, hence 32 bits and 4 bytes per sample.
        stream->writeShort (3);
        stream->writeShort ((short) channels);
        writeLe32 (*stream, rate);
        writeLe32 (*stream, (std::uint32_t) channels * 4u * rate);
        stream->writeShort ((short) (channels * 4));
        stream->writeShort (32);
        stream->write ("fact", 4);
        writeLe32 (*stream, 4);
        writeLe32 (*stream, 0);
        stream->write ("data", 4);
        writeLe32 (*stream, 0);
        framesInSegment = 0;

        Segment seg;
        seg.file = file.getFileName();
        seg.hostStartSample = header.timeInSamples;
        if (header.flags & BlockHeader::hasPpq)
        {
            seg.ppqStart = header.ppq;
            seg.hasPpq = true;
        }
        if (header.flags & BlockHeader::hasBpm)
        {
            seg.bpm = header.bpm;
            seg.hasBpm = true;
        }
        if (header.flags & BlockHeader::hasTimeSig)
        {
            seg.timeSigNum = header.timeSigNum;
            seg.timeSigDen = header.timeSigDen;
        }
        segments.push_back (seg);
        // Lists the take at once, with numSamples still 0, so its start position is on disk before
        // any audio is.
        writeIndex();
        return true;
    }

    void writeBlock (const BlockHeader& header)
    {
        int left = header.numSamples;
        int start1, size1, start2, size2;
        ringFifo.prepareToRead (header.numSamples, start1, size1, start2, size2);
        // The block may wrap round the end of the ring. If size1 is 300, frame 299 is the last of
        // the first part and frame 300 is start2.
        auto frameAt = [&] (int i) { return i < size1 ? start1 + i : start2 + (i - size1); };

        int done = 0;
        while (left > 0)
        {
            const int n = std::min (left, chunkFrames);
            const juce::int64 bytes = (juce::int64) n * channels * 4;
            if (stall)
                stall();
            // Checked per chunk before writing, so the limit is never exceeded. The default of 2
            // GiB holds about 93 minutes of stereo at 48 kHz.
            if (totalBytes + bytes > maxBytes.load())
            {
                failWriting();
                break;
            }
            for (int i = 0; i < n; ++i)
            {
                const int frame = frameAt (done + i);
                for (int c = 0; c < channels; ++c)
                    scratch[(size_t) (i * channels + c)] = ring[(size_t) (c * ringSize + frame)];
            }
            if (! stream->write (scratch.data(), (size_t) bytes))
            {
                failWriting();
                break;
            }
            totalBytes += bytes;
            framesInSegment += n;
            framesWritten.fetch_add (n);
            done += n;
            left -= n;
        }
        // Releases the whole block even after a failure part way, to keep ring and headers in
        // step.
        ringFifo.finishedRead (header.numSamples);
    }

    void failWriting()
    {
        // Frames written so far stay as a shorter take; closeSegment deletes the file only if it
        // got none.
        stopped = true;
        closeSegment();
        droppedBlocks.fetch_add (1);
    }

    void updateSizes()
    {
        if (stream == nullptr)
            return;
        const auto dataBytes = (std::uint32_t) (framesInSegment * channels * 4);
        const auto here = stream->getPosition();
        stream->setPosition (4);
        // The RIFF size leaves out its own first 8 bytes: 56 header bytes - 8 = 48, plus the data.
        // One second of stereo at 48 kHz gives 384000 + 48 = 384048.
        writeLe32 (*stream, dataBytes + 48);
        stream->setPosition (44);
        writeLe32 (*stream, (std::uint32_t) framesInSegment);
        stream->setPosition (52);
        writeLe32 (*stream, dataBytes);
        // Back to the end of the data, where the next block must go on.
        stream->setPosition (here);
        stream->flush();
    }

    void closeSegment()
    {
        if (stream == nullptr)
            return;
        // Happens when the first write fails or hits the limit. The stream is closed before the
        // file is deleted, and the entry goes too, so the index names no missing take.
        if (framesInSegment == 0)
        {
            const auto file = stream->getFile();
            stream.reset();
            file.deleteFile();
            segments.pop_back();
        }
        else
        {
            updateSizes();
            segments.back().numSamples = framesInSegment;
            stream.reset();
        }
        framesInSegment = 0;
        writeIndex();
    }

    void switchTo (std::uint32_t id)
    {
        // Must come first, because closing writes the index with the old configuration.
        closeSegment();
        stopped = false;
        if (id == 0)
        {
            currentId = 0;
            writerConfigId.store (0);
            current = {};
            return;
        }
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = configs.find (id);
            if (found != configs.end())
                current = found->second;
            // Drops armings older than this one, including any the writer skipped. With ids 3 and
            // 4 registered and 4 chosen, 3 goes and 4 stays.
            configs.erase (configs.begin(), configs.lower_bound (id));
        }
        lastSeenId = id;
        if (vesk::files::makePrivateFolder (current.dir))
            loadIndex();
        else
        {
            // Takes go only where the owner alone can read them: nothing is
            // written for this arming, and every block counts as dropped.
            stopped = true;
            segments.clear();
            const std::lock_guard<std::mutex> lock (mutex);
            folderError = "The capture folder " + current.dir.getFullPathName()
                          + " could not be made private to this user, so nothing is recorded there.";
        }
        expectedPosition = 0;
        lastBlockLength = 0;
        currentId = id;
        // Also published when the folder was refused, so waitForWriter does not hang on a failed
        // arming.
        writerConfigId.store (id);
    }

    // Continues an earlier capture of the same instance. If the index is missing, unreadable or
    // made with another rate or channel count, the list starts empty and the next writeIndex
    // replaces it.
    void loadIndex()
    {
        segments.clear();
        segmentCounter = 0;
        totalBytes = 0;
        const auto parsed = juce::JSON::parse (current.indexFile());
        if (! parsed.isObject() || (int) parsed["version"] != 1 || std::abs ((double) parsed["sampleRate"] - sampleRate) > 0.5
            || (int) parsed["channels"] != channels)
            return;
        if (const auto* list = parsed["segments"].getArray())
        {
            for (const auto& entry : *list)
            {
                Segment seg;
                seg.file = entry["file"].toString();
                seg.hostStartSample = (juce::int64) entry["hostStartSample"];
                seg.numSamples = (juce::int64) entry["numSamples"];
                seg.hasPpq = entry.hasProperty ("ppqStart");
                seg.ppqStart = (double) entry["ppqStart"];
                seg.hasBpm = entry.hasProperty ("bpm");
                seg.bpm = (double) entry["bpm"];
                seg.timeSigNum = (int) entry["timeSigNum"];
                seg.timeSigDen = (int) entry["timeSigDen"];
                totalBytes += (juce::int64) channels * seg.numSamples * 4;
                segments.push_back (seg);
            }
            // With three listed takes, the next file tried is number 0004.
            segmentCounter = list->size();
        }
    }

    void writeIndex()
    {
        lastIndexWrite = juce::Time::getMillisecondCounter();
        auto* root = new juce::DynamicObject();
        root->setProperty ("version", 1);
        root->setProperty ("instanceId", current.instanceId);
        root->setProperty ("trackName", current.trackName);
        root->setProperty ("mode", current.mode);
        root->setProperty ("sampleRate", sampleRate);
        root->setProperty ("channels", channels);
        juce::Array<juce::var> list;
        for (const auto& seg : segments)
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("file", seg.file);
            item->setProperty ("hostStartSample", seg.hostStartSample);
            item->setProperty ("numSamples", seg.numSamples);
            // An unknown value is left out, not written as 0, because loadIndex takes the presence
            // of the property as the flag.
            if (seg.hasPpq)
                item->setProperty ("ppqStart", seg.ppqStart);
            if (seg.hasBpm)
                item->setProperty ("bpm", seg.bpm);
            if (seg.timeSigNum > 0 && seg.timeSigDen > 0)
            {
                item->setProperty ("timeSigNum", seg.timeSigNum);
                item->setProperty ("timeSigDen", seg.timeSigDen);
            }
            list.add (juce::var (item));
        }
        root->setProperty ("segments", list);
        const auto text = juce::JSON::toString (juce::var (root), false, 15);
        vesk::files::replaceAtomically (current.indexFile(), text, vesk::files::privateFileMode);
    }
};

TimelineCapture::TimelineCapture() : impl (std::make_unique<Impl> (*this)) {}

TimelineCapture::~TimelineCapture()
{
    impl->stopWriter();
}

void TimelineCapture::prepare (double rate, int maximumBlockSize, int channelCount)
{
    auto& d = *impl;
    d.stopWriter();

    d.sampleRate = rate;
    d.publishedRate.store (rate);
    d.channels = std::max (1, channelCount);
    // Room for eight seconds or eight of the largest blocks, whichever is more: at 48 kHz with
    // 512-sample blocks, max(4096, 384000) = 384000 frames. This is how long the disk may stall
    // before blocks drop.
    d.ringSize = std::max (8 * std::max (1, maximumBlockSize), (int) (rate * 8.0));
    d.capturing = false;
    d.dropPending.store (false);

    const std::lock_guard<std::mutex> lock (d.mutex);
    // Sized anew for this rate and block; made again by registerPendingLocked when armed.
    d.freeBuffersLocked();
    d.running.store (true);
    d.startThread();
    d.registerPendingLocked();
}

void TimelineCapture::release()
{
    auto& d = *impl;
    d.stopWriter();
    const std::lock_guard<std::mutex> lock (d.mutex);
    d.freeBuffersLocked();
}

bool TimelineCapture::arm (const juce::File& dir, const juce::String& instanceId, const juce::String& trackName, int mode)
{
    // The id becomes part of file names, so it is checked before anything changes.
    if (! vesk::ids::isValidInstanceId (instanceId))
        return false;
    auto& d = *impl;
    d.framesWritten.store (0);
    d.droppedBlocks.store (0);
    d.dropPending.store (false);
    const std::lock_guard<std::mutex> lock (d.mutex);
    d.pending = { true, dir, instanceId, trackName, mode };
    d.folderError.clear();
    // Before prepare there is no ring size yet, so the request only waits in pending. True
    // therefore means accepted; a folder that fails later shows up in the status error.
    if (d.running.load())
        d.registerPendingLocked();
    return true;
}

void TimelineCapture::disarm()
{
    auto& d = *impl;
    {
        const std::lock_guard<std::mutex> lock (d.mutex);
        // Only the flag is cleared, so getStatus still names the index file after a disarm.
        d.pending.armed = false;
    }
    d.activeConfigId.store (0);
    d.disarmsRequested.fetch_add (1);
    d.notify();
}

bool TimelineCapture::waitForWriter (int milliseconds)
{
    auto& d = *impl;
    const auto startCount = d.serviceCount.load();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (d.running.load())
    {
        // Two passes are needed because one may have been half done at the call: from 10, the pass
        // under way gives 11, and only the one reaching 12 surely began afterwards.
        if (d.serviceCount.load() - startCount >= 2 && d.headerFifo.getNumReady() == 0
            && d.writerConfigId.load() == d.activeConfigId.load())
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

TimelineCapture::Status TimelineCapture::getStatus() const
{
    auto& d = *impl;
    Status status;
    {
        const std::lock_guard<std::mutex> lock (d.mutex);
        status.armed = d.pending.armed;
        if (d.pending.instanceId.isNotEmpty())
            status.indexFile = d.pending.indexFile();
        status.error = d.folderError;
    }
    const double rate = d.publishedRate.load();
    // Counts this arming only, not takes loaded from the index: 96000 frames at 48 kHz are 2
    // seconds.
    status.seconds = rate > 0.0 ? (double) d.framesWritten.load() / rate : 0.0;
    status.droppedBlocks = d.droppedBlocks.load();
    return status;
}

bool TimelineCapture::holdsBuffers() const noexcept
{
    return impl->buffersMade.load();
}

void TimelineCapture::setMaxBytes (juce::int64 bytes)
{
    impl->maxBytes.store (bytes);
}

void TimelineCapture::setFreeSpaceProbe (std::function<juce::int64 (const juce::File&)> probe)
{
    impl->freeSpace = std::move (probe);
}

void TimelineCapture::setWriteStall (std::function<void()> stall)
{
    impl->stall = std::move (stall);
}

void TimelineCapture::push (const juce::AudioBuffer<float>& input,
                            const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    auto& d = *impl;
    // Marked before the id is read, so the writer frees the buffers only when
    // this call has either finished or will see no active id.
    d.pushing.store (true);
    struct Leave
    {
        std::atomic<bool>& flag;
        ~Leave() { flag.store (false); }
    } leave { d.pushing };
    const auto id = d.activeConfigId.load();
    if (id == 0 || ! d.running.load())
        return;

    const bool rolling = position.hasValue() && position->getIsPlaying() && position->getTimeInSamples().hasValue();
    if (! rolling)
    {
        // One stop marker per run of blocks; its numSamples of 0 closes the segment. If the queue
        // is full, capturing stays set and the next idle block tries again.
        if (d.capturing && d.headerFifo.getFreeSpace() > 0)
        {
            int s1, n1, s2, n2;
            d.headerFifo.prepareToWrite (1, s1, n1, s2, n2);
            BlockHeader stop;
            stop.configId = id;
            d.headers[(size_t) s1] = stop;
            d.headerFifo.finishedWrite (1);
            d.capturing = false;
        }
        return;
    }

    const int numSamples = input.getNumSamples();
    if (numSamples <= 0)
        return;

    // A block goes in whole or not at all, since a partial one would break the pairing of headers
    // and samples.
    if (d.headerFifo.getFreeSpace() > 0 && d.ringFifo.getFreeSpace() >= numSamples)
    {
        BlockHeader header;
        header.configId = id;
        header.numSamples = numSamples;
        header.timeInSamples = *position->getTimeInSamples();
        if (auto ppq = position->getPpqPosition())
        {
            header.ppq = *ppq;
            header.flags |= BlockHeader::hasPpq;
        }
        if (auto bpm = position->getBpm())
        {
            header.bpm = *bpm;
            header.flags |= BlockHeader::hasBpm;
        }
        if (auto sig = position->getTimeSignature())
        {
            header.timeSigNum = sig->numerator;
            header.timeSigDen = sig->denominator;
            header.flags |= BlockHeader::hasTimeSig;
        }
        // The position check alone would miss a single lost block: a gap of 512 with 512-sample
        // blocks is still within its tolerance.
        if (d.dropPending.exchange (false))
            header.flags |= BlockHeader::droppedBefore;

        int s1, n1, s2, n2;
        d.ringFifo.prepareToWrite (numSamples, s1, n1, s2, n2);
        const bool silent = input.hasBeenCleared();
        for (int c = 0; c < d.channels; ++c)
        {
            float* base = d.ring.data() + (size_t) c * (size_t) d.ringSize;
            // Channels the input lacks are recorded as silence, so the file keeps the prepared
            // channel count.
            if (c < input.getNumChannels() && ! silent)
            {
                const float* src = input.getReadPointer (c);
                std::copy (src, src + n1, base + s1);
                if (n2 > 0)
                    std::copy (src + n1, src + n1 + n2, base + s2);
            }
            else
            {
                std::fill (base + s1, base + s1 + n1, 0.0f);
                if (n2 > 0)
                    std::fill (base + s2, base + s2 + n2, 0.0f);
            }
        }
        // Samples are published before their header, because the writer reads them as soon as it
        // sees the header.
        d.ringFifo.finishedWrite (numSamples);

        int h1, hn1, h2, hn2;
        d.headerFifo.prepareToWrite (1, h1, hn1, h2, hn2);
        d.headers[(size_t) h1] = header;
        d.headerFifo.finishedWrite (1);
        d.capturing = true;
    }
    else
    {
        d.droppedBlocks.fetch_add (1);
        // Keeps the stop marker due even if the block before the stop was dropped.
        d.capturing = true;
        d.dropPending.store (true);
    }
}
} // namespace vesk::capture
