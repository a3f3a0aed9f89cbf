// The job channel (order per sender, sends after the receiver is gone,
// waking on the last sender, other message types), the job threads' name and stack, and the
// runner's running counts and stop flags.
#include "zinvo/engine/jobs.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zinvo {
namespace {

using namespace std::chrono_literals;

TEST(JobChannel, PerSenderOrderAcrossThreads) {
  auto [tx, rx] = job_channel();
  constexpr int kPerJob = 500;
  for (std::uint32_t job = 0; job < 4; ++job) {
    JobSender mine = tx;
    spawn_job_thread("test-sender", "spawn test thread", [mine, job] {
      for (int i = 0; i < kPerJob; ++i)
        mine.send(JobEvent::IngestProgress{job, static_cast<float>(i), 0});
      mine.send(JobEvent::IngestFailed{"end", job});
    });
  }
  { JobSender drop = std::move(tx); }  // only the jobs hold senders now
  std::array<int, 4> next{};
  int ended = 0;
  while (auto e = rx.recv_for(10s)) {
    if (const auto* p = e->get<JobEvent::IngestProgress>()) {
      EXPECT_EQ(static_cast<int>(p->fraction), next[p->media_id]++);
    } else if (const auto* f = e->get<JobEvent::IngestFailed>()) {
      EXPECT_EQ(next[f->media_id], kPerJob);
      ++ended;
    }
  }
  EXPECT_EQ(ended, 4);  // recv_for returned nothing only once every sender was gone
}

TEST(JobChannel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = job_channel();
  EXPECT_TRUE(tx.send(JobEvent::CaptionDone{3}));
  { JobReceiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send(JobEvent::CaptionDone{4}));
  EXPECT_FALSE(JobSender{}.send(JobEvent::CaptionDone{4}));
}

// The channel over another message type: a move-only message, and the
// disconnected state a receiver reads once its last sender went away.
TEST(JobChannel, OtherMessageTypesAndDisconnection) {
  auto [tx, rx] = channel<std::unique_ptr<int>>();
  EXPECT_FALSE(rx.disconnected());
  EXPECT_TRUE(tx.send(std::make_unique<int>(7)));
  { Sender<std::unique_ptr<int>> gone = std::move(tx); }
  EXPECT_FALSE(rx.disconnected());  // a message is still queued
  auto got = rx.try_recv();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 7);
  EXPECT_TRUE(rx.disconnected());
  EXPECT_FALSE(rx.recv_for(10s));  // returns at once: no sender is left
  EXPECT_TRUE(Receiver<int>{}.disconnected());
}

TEST(JobChannel, KindsAndTerminals) {
  const JobEvent events[] = {JobEvent::IngestProgress{},  JobEvent::IngestDone{},
                             JobEvent::IngestFailed{},    JobEvent::ExportProgress{},
                             JobEvent::ExportDone{},      JobEvent::ExportFailed{},
                             JobEvent::CaptionProgress{}, JobEvent::CaptionSegment{},
                             JobEvent::CaptionDone{},     JobEvent::CaptionFailed{}};
  const bool terminal[] = {false, true, true, false, true, true, false, false, true, true};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(events[i].index(), i);
    EXPECT_EQ(events[i].is_terminal(), terminal[i]) << i;
  }
}

TEST(JobThread, NamedWithTheJobStack) {
  std::atomic<bool> done{false};
  std::string name;
  std::size_t stack = 0;
  spawn_job_thread("zinvo-ingest-image", "spawn test thread", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    done = true;
  });
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(name, "zinvo-ingest-im");  // the kernel's 15 bytes
  EXPECT_EQ(stack, kJobStackBytes);
}

TEST(JobThread, TryStartRunsTheBodyNamed) {
  auto [tx, rx] = channel<std::string>();
  auto started = try_spawn_thread("zinvo-pack", [tx = std::move(tx)] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    tx.send(buf);
  });
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(rx.recv_for(10s), std::optional<std::string>("zinvo-pack"));
}

TEST(JobRunner, CountsAndFlags) {
  JobRunner r;
  for (int i = 0; i < 5; ++i) {
    JobSender s = r.begin_ingest();
    EXPECT_TRUE(s);
  }
  EXPECT_EQ(r.ingests_running, 5u);
  r.note(JobEvent::IngestProgress{});
  EXPECT_EQ(r.ingests_running, 5u);
  for (int i = 0; i < 5; ++i) r.note(JobEvent::IngestDone{});
  r.note(JobEvent::IngestFailed{"late", 1});  // never below 0
  EXPECT_EQ(r.ingests_running, 0u);

  r.export_cancel->store(true);
  JobSender ex = r.begin_export();
  EXPECT_TRUE(r.export_running);
  EXPECT_FALSE(r.export_cancel->load());  // a new export runs to its end
  r.note(JobEvent::ExportFailed{"export cancelled"});
  EXPECT_FALSE(r.export_running);

  r.caption_cancel->store(true);
  JobSender cap = r.begin_captions();
  EXPECT_TRUE(r.captions_running);
  EXPECT_FALSE(r.caption_cancel->load());
  r.note(JobEvent::CaptionDone{12});
  EXPECT_FALSE(r.captions_running);

  // The runner's own sender keeps the channel open.
  EXPECT_TRUE(ex.send(JobEvent::CaptionDone{7}));
  auto e = r.rx.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->get<JobEvent::CaptionDone>()->range_start, 7);
  EXPECT_FALSE(r.rx.try_recv());
}

}  // namespace
}  // namespace zinvo
