// The export job on the headless device into an output that records what it
// is given: frame counts of short and long ranges (the ring drains), frames in
// timeline order with their converted pixels, each picture followed by its
// audio, cancel, output failures and the job's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "gpu_fixture.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/codec/quant.hpp"
#include "zinvo/engine/audio.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/export_job.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

using testing::test_gpu;

// Runs export jobs on the test GPU and checks what reaches the output. The fixture builds a small
// project of generated clips, and job() wraps a copy of it with a factory that makes a
// RecordingOutput, which writes into a Received block shared with the test. Tests call
// export_timeline when they want the returned outcome, or run_export_job followed by drain() when
// they want the messages. Clips must be placed and received replaced before job() is called,
// because job() copies the project and captures the current block. The later tests feed real
// containers through the same path.
constexpr std::uint32_t kW = 64, kH = 32;

// What the recording output received.
struct Received {
  // This vector's size also serves as the count of pictures accepted so far, which the failure and
  // cancel triggers below compare against.
  std::vector<std::uint8_t> first_luma;  // the (8, 8) luma byte of each picture
  // Taken from chroma row 4, bytes 8 and 9, which is the interleaved pair covering the luma pixel
  // at (8, 8) in a 4:2:0 picture.
  std::vector<std::uint8_t> first_cb, first_cr;
  std::vector<std::size_t> audio_frames;  // stereo sample frames per audio block
  std::vector<std::vector<std::uint8_t>> pictures;  // each picture's luma then chroma rows, unpadded
  std::string order;                      // 'V' per picture, 'A' per audio block
  std::size_t pitch = 0;
  bool finished = false;
  bool destroyed = false;
  // The default of -1 never equals a picture count, so no write fails unless a test sets an index.
  int fail_video_at = -1;  // picture index whose write fails
  // Null means the output never cancels. A test sets it to the job's own flag so that the store is
  // seen by the running job.
  CancelFlag cancel_at_picture;
  std::size_t cancel_after = 0;
};

// Keeps its records in a shared block rather than in itself, because the job owns and destroys the
// output while the test still has to read what it received, including the fact of its destruction.
class RecordingOutput final : public ExportOutput {
 public:
  explicit RecordingOutput(std::shared_ptr<Received> r) : r_(std::move(r)) {}
  ~RecordingOutput() override { r_->destroyed = true; }
  std::expected<void, std::string> write_video(std::span<const std::uint8_t> y,
                                               std::span<const std::uint8_t> uv,
                                               std::size_t pitch) override {
    // Checked before anything is recorded, so a refused picture leaves no trace: with
    // fail_video_at at 1, picture 0 is stored, picture 1 fails and first_luma stays at size 1.
    if (static_cast<int>(r_->first_luma.size()) == r_->fail_video_at)
      return std::unexpected(std::string("disk full"));
    // Both planes must span whole padded rows, since the reads below index by pitch. At a pitch of
    // 256 that is 8192 bytes of luma and 4096 of chroma.
    EXPECT_GE(y.size(), pitch * kH);
    EXPECT_GE(uv.size(), pitch * kH / 2);
    r_->pitch = pitch;
    r_->first_luma.push_back(y[8 * pitch + 8]);
    r_->first_cb.push_back(uv[4 * pitch + 8]);
    r_->first_cr.push_back(uv[4 * pitch + 9]);
    r_->order += 'V';
    // Drops the row padding so that pictures can be compared whatever pitch they came with: 32
    // luma rows and 16 chroma rows of 64 bytes make 3072 bytes.
    std::vector<std::uint8_t> packed;
    for (std::uint32_t row = 0; row < kH; ++row) packed.insert(packed.end(), &y[row * pitch], &y[row * pitch] + kW);
    for (std::uint32_t row = 0; row < kH / 2; ++row)
      packed.insert(packed.end(), &uv[row * pitch], &uv[row * pitch] + kW);
    r_->pictures.push_back(std::move(packed));
    // Raised from inside the write, after the picture is stored, so the cancel falls at a known
    // picture count instead of depending on timing.
    if (r_->cancel_at_picture && r_->first_luma.size() == r_->cancel_after) r_->cancel_at_picture->store(true);
    return {};
  }
  std::expected<void, std::string> write_audio(std::span<const float> samples) override {
    // Samples are interleaved stereo, so a block of 3204 floats counts as 1602 sample frames.
    r_->audio_frames.push_back(samples.size() / 2);
    r_->order += 'A';
    return {};
  }
  std::expected<void, std::string> finish() override {
    r_->finished = true;
    return {};
  }
  std::string description() const override { return "recorder"; }

 private:
  std::shared_ptr<Received> r_;
};

class ExportJobRender : public ::testing::Test {
 protected:
  // A fresh block, project and lowered cancel flag for every test; tests that run several jobs
  // replace received themselves between them.
  void SetUp() override {
    received = std::make_shared<Received>();
    project = Project::new_project("t", Settings{kW, kH, 30000, 1001});
    cancel = std::make_shared<std::atomic<bool>>(false);
  }

  // One solid colour clip per frame, grey level 10 * k of 255 at frame k.
  void grey_steps(std::int64_t frames) {
    for (std::int64_t k = 0; k < frames; ++k) {
      Clip c;
      c.start = k;
      c.len = 1;
      // The level wraps after 26 frames to stay within 255: frame 25 gives 250 and frame 26 is
      // black again. Neighbouring frames differ by 10 levels, enough to expose a swapped or
      // repeated picture despite the tolerance of 1.
      const float v = static_cast<float>(10 * (k % 26)) / 255.0f;
      c.gen = Generator{Rgb{v, v, v}};
      project.place_clip(0, c);
    }
  }

  // The project is copied here, so clips placed afterwards don't reach the job. The sender is
  // copied too, which is why drain() must drop the fixture's own one.
  ExportJob job(std::int64_t start, std::int64_t end, std::uint32_t audio_bitrate = 192000) {
    ExportJob j;
    j.tx = tx;
    j.project = project;
    j.output_path = dir / "out.bin";
    j.device = test_gpu().device;
    j.queue = test_gpu().queue;
    j.cancel = cancel;
    j.start = start;
    j.end = end;
    j.settings = ExportJobSettings{kW, kH, 30000, 1001, 1'000'000, audio_bitrate, 3, false};
    // Captured by value through a local, so the output keeps writing to the block current at this
    // call even if the test later points received at a new one.
    auto r = received;
    j.open_output = [r](const std::filesystem::path&, const ExportJobSettings&)
        -> std::expected<std::unique_ptr<ExportOutput>, std::string> {
      return std::make_unique<RecordingOutput>(r);
    };
    return j;
  }

  // Every message sent so far, after the job's sender is gone.
  std::vector<JobEvent> drain() {
    // This leaves the fixture without a working sender, so a job built after drain() reports
    // nothing to rx; such a job has to be judged by the return value of export_timeline.
    tx = JobSender{};
    std::vector<JobEvent> out;
    while (auto e = rx.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // Maps the grey level to limited range, where black is 16 and white is 235. Frame 7 has level
  // 70, so 16 + 219 * 70 / 255 is 76.1 and rounds to 76.
  static int expected_luma(std::int64_t k) {
    return static_cast<int>(std::lround(16 + 219.0 * (10 * (k % 26)) / 255.0));
  }

  // Must stay declared ahead of tx and rx, which are references into this pair and are bound in
  // declaration order.
  std::pair<JobSender, JobReceiver> channel = job_channel();
  JobSender& tx = channel.first;
  JobReceiver& rx = channel.second;
  std::shared_ptr<Received> received;
  Project project;
  // One flag shared by the fixture, the job and, in the cancel tests, the recording output.
  CancelFlag cancel;
  std::filesystem::path dir = zinvo::testing::make_temp_dir();
};

TEST_F(ExportJobRender, RangesOfOneTwoAndHundredFramesWriteExactlyThoseFrames) {
  grey_steps(120);
  // Short lengths end the export before or just as the ring fills, while 100 cycles it many times.
  // The longest range covers frames 7 to 106, within the 120 placed clips.
  for (std::int64_t len : {1, 2, 3, 4, 100}) {
    received = std::make_shared<Received>();
    auto j = job(7, 7 + len);
    auto outcome = export_timeline(j);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->frames, static_cast<std::uint64_t>(len));
    EXPECT_EQ(outcome->description, "recorder");
    ASSERT_EQ(received->first_luma.size(), static_cast<std::size_t>(len));
    EXPECT_TRUE(received->finished);
    // A 64-byte row is padded up to the 256-byte copy pitch, so an output that ignored the pitch
    // would read padding as picture.
    EXPECT_EQ(received->pitch, 256u);
    std::string pairs;
    for (std::int64_t k = 0; k < len; ++k) {
      // Timeline order through the ring: frame 7 + k is picture k.
      EXPECT_NEAR(received->first_luma[k], expected_luma(7 + k), 1) << "len " << len << " picture " << k;
      // Grey has no colour difference, so both chroma bytes sit at the neutral 128.
      EXPECT_NEAR(received->first_cb[k], 128, 1);
      EXPECT_NEAR(received->first_cr[k], 128, 1);
      // The count depends on the timeline frame, not on the picture's place in the export, so a
      // range starting at 7 must use the counts of frames 7 onwards.
      EXPECT_EQ(received->audio_frames[k], export_frame_samples(project.settings, 7 + k));
      pairs += "VA";
    }
    EXPECT_EQ(received->order, pairs);  // each picture followed by its audio
  }
}

TEST_F(ExportJobRender, AudioFollowsTheCeilingRuleAndIsOffWithoutAudioBitrate) {
  auto j = job(0, 5);
  ASSERT_TRUE(export_timeline(j));
  // At 48 kHz a frame lasts 1601.6 samples. The rounded-up frame starts are 0, 1602, 3204, 4805,
  // 6407 and 8008, and their differences are the five counts. The project holds no clips, so
  // blocks are written for silence as well.
  EXPECT_EQ(received->audio_frames, (std::vector<std::size_t>{1602, 1602, 1601, 1602, 1601}));

  received = std::make_shared<Received>();
  auto silent = job(0, 5, 0);
  ASSERT_TRUE(export_timeline(silent));
  EXPECT_EQ(received->order, "VVVVV");
}

TEST_F(ExportJobRender, RedFrameConvertsToLimitedRangeBt709) {
  Clip c;
  c.start = 0;
  c.len = 1;
  c.gen = Generator{Rgb{1.0f, 0.0f, 0.0f}};
  project.place_clip(0, c);
  auto j = job(0, 1);
  ASSERT_TRUE(export_timeline(j));
  ASSERT_EQ(received->first_luma.size(), 1u);
  // Red weighs 0.2126 in BT.709 luma, so Y is 16 + 219 * 0.2126, about 62.6. Cb is 128 - 224 *
  // 0.2126 / 1.8556, about 102.3, and Cr reaches the top of its range at 128 + 112 = 240.
  EXPECT_NEAR(received->first_luma[0], 63, 1);
  EXPECT_NEAR(received->first_cb[0], 102, 1);
  EXPECT_NEAR(received->first_cr[0], 240, 1);
}

TEST_F(ExportJobRender, EmptyRangeFinishesAndReportsDoneWithZeroFrames) {
  // Start equals end, yet the output is still opened and finished; the single message shows that
  // no progress is sent when there is nothing to render.
  run_export_job(job(10, 10));
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  const auto* done = events[0].get<JobEvent::ExportDone>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->frames, 0u);
  EXPECT_EQ(done->description, "recorder");
  EXPECT_EQ(done->path, dir / "out.bin");
  EXPECT_TRUE(received->finished);
  EXPECT_TRUE(received->order.empty());
}

TEST_F(ExportJobRender, CancelAbandonsTheOutputAndKeepsAnEarlierFile) {
  grey_steps(40);
  {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the job starts.
    std::ofstream(dir / "out.bin") << "earlier export";
  }
  // Hands the job's own flag to the output, which raises it after storing the second picture.
  received->cancel_at_picture = cancel;
  received->cancel_after = 2;
  run_export_job(job(0, 40));
  auto events = drain();
  ASSERT_FALSE(events.empty());
  const auto* failed = events.back().get<JobEvent::ExportFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "export cancelled");
  // Everything before the terminal message must be progress, so an end can't be reported twice.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_NE(events[i].get<JobEvent::ExportProgress>(), nullptr);
  EXPECT_FALSE(received->finished);
  EXPECT_TRUE(received->destroyed);
  // Cancelled at the top of the next frame: two pictures written, no more.
  EXPECT_EQ(received->first_luma.size(), 2u);
  std::ifstream in(dir / "out.bin");
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "earlier export");
}

TEST_F(ExportJobRender, OutputFailuresEndTheJobWithTheirText) {
  grey_steps(10);
  // Picture 0 is accepted and picture 1 is refused, so the error arises with the export already
  // under way and later frames still to come.
  received->fail_video_at = 1;
  run_export_job(job(0, 10));
  auto events = drain();
  ASSERT_FALSE(events.empty());
  ASSERT_NE(events.back().get<JobEvent::ExportFailed>(), nullptr);
  EXPECT_EQ(events.back().get<JobEvent::ExportFailed>()->error, "disk full");
  EXPECT_FALSE(received->finished);
  EXPECT_TRUE(received->destroyed);  // abandoned: the output removes its partial file
  EXPECT_EQ(received->first_luma.size(), 1u);

  // The second half covers a failure before any output exists: the factory's own error text has to
  // come back unchanged from export_timeline.
  auto refused = job(0, 10);
  refused.open_output = [](const std::filesystem::path&, const ExportJobSettings&)
      -> std::expected<std::unique_ptr<ExportOutput>, std::string> {
    return std::unexpected(std::string("no H.264 encoder: missing"));
  };
  auto outcome = export_timeline(refused);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "no H.264 encoder: missing");
}

TEST_F(ExportJobRender, ProgressCountsRenderedFramesAndEndsWithOneTerminalMessage) {
  grey_steps(26);
  // Extends a copy to 400 frames, long enough for progress to be reported along the way. The job
  // takes the fixture's project first, so it is swapped for this copy below.
  Project big = project;
  for (std::int64_t k = 26; k < 400; ++k) {
    Clip c;
    c.start = k;
    c.len = 1;
    c.gen = Generator{Rgb{0.5f, 0.5f, 0.5f}};
    big.place_clip(0, c);
  }
  auto j = job(0, 400);
  j.project = big;
  run_export_job(std::move(j));
  auto events = drain();
  ASSERT_FALSE(events.empty());
  const auto* done = events.back().get<JobEvent::ExportDone>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->frames, 400u);
  std::uint64_t last = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto* p = events[i].get<JobEvent::ExportProgress>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->total, 400u);
    // Starting from 0, this demands that counts rise strictly and that the first one is above
    // zero. How many progress messages arrive is left open, since that may depend on speed.
    EXPECT_GT(p->done, last);
    EXPECT_LE(p->done, 400u);
    EXPECT_GT(p->fps, 0.0);
    last = p->done;
  }
  EXPECT_EQ(received->first_luma.size(), 400u);
}

// A lossless container whose every frame is different (a moving ramp).
SharedReader moving_container(const std::filesystem::path& path, int frames) {
  const FrameFormat format{kW, kH, 8, Chroma::C420};
  auto params = CodecParams::create(format, Quality::lossless());
  EXPECT_TRUE(params);
  ContainerMeta meta;
  meta.video = ContainerVideo{kW, kH, 8, Chroma::C420, {}, 30000, 1001, 0, 0.0f};
  auto w = ContainerWriter::create(path, meta);
  EXPECT_TRUE(w);
  for (int i = 0; i < frames; ++i) {
    // Chroma is halved both ways, so each chroma plane holds 512 bytes against 2048 of luma, with
    // rows of 32 bytes.
    std::vector<std::uint8_t> y(kW * kH), cb(kW * kH / 4), cr(kW * kH / 4);
    for (std::uint32_t r = 0; r < kH; ++r)
      for (std::uint32_t x = 0; x < kW; ++x) y[r * kW + x] = static_cast<std::uint8_t>(16 + (x * 3 + r + i * 11) % 200);
    for (std::size_t k = 0; k < cb.size(); ++k) {
      cb[k] = static_cast<std::uint8_t>(90 + (k + i * 5) % 70);
      cr[k] = static_cast<std::uint8_t>(170 - (k * 3 + i) % 60);
    }
    SourcePlanes src(SourcePlanes::Planar8{{y, cb, cr}, {kW, kW / 2, kW / 2}});
    std::vector<std::uint8_t> coded;
    EXPECT_TRUE(frame::encode_frame(*params, src, coded));
    EXPECT_TRUE(w->add_frame(coded));
  }
  EXPECT_TRUE(w->finish());
  auto reader = ContainerReader::open(path);
  EXPECT_TRUE(reader);
  return *reader;
}

// The overlapped job (decoding ahead, the encoder thread) hands the output
// exactly the pictures that rendering, converting and reading back each frame
// one after the other gives.
TEST_F(ExportJobRender, OverlappedExportWritesWhatASerialLoopReadsBack) {
  constexpr int kFrames = 14;
  MediaMap media;
  media[7] = moving_container(dir / "a.znv", kFrames);
  media[8] = moving_container(dir / "b.znv", kFrames);
  // place_clip takes the track's index; add_track returns its id.
  project.add_track(TrackKind::Video);
  const std::size_t upper = project.tracks.size() - 1;
  project.add_track(TrackKind::Video);
  const std::size_t top = project.tracks.size() - 1;
  Clip a;
  a.media = 7;
  a.start = 0;
  a.len = kFrames;
  project.place_clip(0, a);
  // The layers overlap differently along the range: frame 0 has the lower clip alone, frames 1, 12
  // and 13 add the title, and frames 2 to 11 have all three. Clips entering and leaving therefore
  // fall inside the compared pictures.
  Clip b;
  b.media = 8;
  b.start = 2;
  b.len = kFrames - 4;
  b.props.scale = 0.5f;
  b.props.opacity = 0.8f;
  project.place_clip(upper, b);
  Clip title;
  title.start = 1;
  title.len = kFrames - 1;
  Title t;
  t.text = "Zv";
  title.gen = Generator{t};
  project.place_clip(top, title);

  ExportJob j = job(0, kFrames);
  j.media = media;
  run_export_job(std::move(j));
  auto events = drain();
  ASSERT_FALSE(events.empty());
  ASSERT_NE(events.back().get<JobEvent::ExportDone>(), nullptr);
  // Must stop the test on a mismatch, because the loop below indexes pictures by frame.
  ASSERT_EQ(received->pictures.size(), std::size_t{kFrames});

  auto compositor = Compositor::create(test_gpu().device, test_gpu().queue);
  ASSERT_TRUE(compositor);
  compositor->frame_budget = kExportFrameBudget;
  auto canvas = Canvas::create(test_gpu().device, kW, kH);
  ASSERT_TRUE(canvas);
  auto slot = Nv12Target::create(*compositor, *canvas);
  ASSERT_TRUE(slot);
  for (int f = 0; f < kFrames; ++f) {
    auto enc = test_gpu().device.create_command_encoder("export");
    compositor->render(project, media, f, *canvas, enc);
    // Recorded into the same encoder after the render, so the conversion reads the canvas just
    // drawn for this frame.
    slot->record(enc, *compositor);
    ASSERT_TRUE(test_gpu().queue.submit(enc.finish()));
    bool mapped = false;
    slot->readback.map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
    // The callback writes to a local of this iteration, so the loop waits for the device to finish
    // before the flag is read and goes out of scope.
    while (!test_gpu().device.poll(true)) {
    }
    ASSERT_TRUE(mapped);
    const auto bytes = slot->readback.get_mapped_range();
    const auto* d = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::vector<std::uint8_t> packed;
    // Packs rows exactly as RecordingOutput does, so the two vectors compare equal even if the
    // pitches differ. Chroma lies in the same buffer from uv_offset() on, with its own pitch.
    for (std::uint32_t row = 0; row < kH; ++row) packed.insert(packed.end(), d + row * slot->y_pitch, d + row * slot->y_pitch + kW);
    for (std::uint32_t row = 0; row < kH / 2; ++row) {
      const std::uint8_t* r = d + slot->uv_offset() + row * slot->uv_pitch;
      packed.insert(packed.end(), r, r + kW);
    }
    // The one slot is reused for every frame, and a buffer that is still mapped can't be the
    // target of the next submitted copy.
    slot->readback.unmap();
    EXPECT_EQ(received->pictures[f], packed) << "frame " << f;
  }
}

// When the job reports its end, done, stopped or failed, it already holds
// nothing: its output is gone and its media copy let go, so the memory they
// held can have been given back before the editor hears of the end. The job
// runs on a thread of its own, as in the editor, and the check is made the
// moment the terminal message arrives.
TEST_F(ExportJobRender, NothingOfTheJobIsLeftWhenItReportsItsEnd) {
  constexpr int kFrames = 12;
  const SharedReader reader = moving_container(dir / "m.znv", kFrames);
  Clip c;
  c.media = 7;
  c.start = 0;
  c.len = kFrames;
  project.place_clip(0, c);
  // One case for each way to end: all 12 frames written, cancelled after the third picture, and a
  // write error on the third picture (index 2).
  struct Case {
    const char* what;
    int fail_video_at;
    std::size_t cancel_after;
  } cases[] = {{"done", -1, 0}, {"cancelled", -1, 3}, {"output failed", 2, 0}};
  for (const Case& k : cases) {
    received = std::make_shared<Received>();
    received->fail_video_at = k.fail_video_at;
    // The cancelled case leaves the flag raised; without this reset the next job would report a
    // cancel instead of the output failure.
    cancel->store(false);
    if (k.cancel_after != 0) {
      received->cancel_at_picture = cancel;
      received->cancel_after = k.cancel_after;
    }
    ExportJob j = job(0, kFrames);
    // Adds the job's reference to the one held by this test. The project refers to the media by
    // its number 7, so these are the references being counted.
    j.media[7] = reader;
    auto [job_tx, job_rx] = job_channel();
    j.tx = std::move(job_tx);
    // The job is moved all the way into run_export_job, so no copy left in the test or the
    // thread's closure keeps the reader alive and spoils the count. The lambda is mutable because
    // it moves from its capture.
    std::thread thread([j = std::move(j)]() mutable { run_export_job(std::move(j)); });
    std::optional<JobEvent> terminal;
    while (!terminal) {
      auto e = job_rx.recv_for(std::chrono::seconds(60));
      ASSERT_TRUE(e) << k.what;
      if (e->is_terminal()) terminal = std::move(e);
    }
    // Read before the thread is joined.
    const bool output_gone = received->destroyed;
    const long reader_uses = reader.use_count();
    thread.join();
    EXPECT_TRUE(output_gone) << k.what;
    // One use is the local reader itself, so the job's media map must already be released.
    EXPECT_EQ(reader_uses, 1) << k.what;
    const bool done = terminal->get<JobEvent::ExportDone>() != nullptr;
    EXPECT_EQ(done, k.fail_video_at < 0 && k.cancel_after == 0) << k.what;
  }
}

}  // namespace
}  // namespace zinvo
