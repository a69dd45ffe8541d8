#include "emulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "byte_log.h"
#include "flood_bytes.h"
#include "port_entry.h"
#include "port_settings.h"
#include "pty_port.h"
#include "register_protocol.h"
#include "replay.h"
#include "reply_plan.h"
#include "session.h"
#include "tap_report.h"
#include "words.h"

namespace veresk_emu {
namespace {

constexpr std::size_t chunk_size = 4096;
// Beyond this many reports of one kind, bytes are only counted: a program
// that sprays garbage must not bury the rest of stderr.
constexpr unsigned report_limit = 20;
constexpr std::size_t bytes_shown = 8;

// A hang-up waits until the program has read what we wrote (so that it gets
// the reply before the line drops), but not for a program that never reads.
// Bytes written to the master reach the slave's queue a moment later, so an
// empty queue counts only once that moment is over.
constexpr Duration hang_up_settle = std::chrono::milliseconds{20};
constexpr Duration hang_up_patience = std::chrono::seconds{1};
constexpr Duration hang_up_recheck = std::chrono::milliseconds{1};

struct Action {
  enum class Kind { arrive, write, flood, hang_up, come_back };
  Kind kind;
  unsigned char byte = 0;
  bool reply = false;
  std::size_t count = 0;
};

class Emulator {
 public:
  Emulator(const Options& options, PortEntry& entry, ByteLog& log, Capture& capture, Capture& report,
           const ReplayScript* replay, int signal_fd)
      : options_(options),
        signal_fd_(signal_fd),
        replay_(replay),
        entry_(entry),
        log_(log),
        capture_(capture),
        report_(report),
        byte_time_(options.wire ? byte_time_for(options.baud) : Duration{0}) {
    if (replay_ && (options.decoded || !options.report_path.empty())) account_.emplace();
  }

  // Throws EntryTaken, or std::system_error when there is no pty to be had.
  void start();
  // Returns when a signal comes; throws std::system_error if the loop fails.
  void serve();
  // Removes the entry and prints the summary.
  void finish();

 private:
  void schedule(Duration at, Action action);
  void arm(int timer_fd) const;
  void run_due_actions();
  void perform(const Action& action, Duration due, Duration now);

  void read_master();
  void take(unsigned char byte, Duration at);
  void flush_output();
  bool wants_to_write() const { return !out_.empty() || flood_left_ > 0; }

  // The tap's decoded account of what is played, to stdout (--decoded) and --report.
  void account(const std::optional<std::string>& line);

  void note_unexpected(unsigned char byte);
  void close_burst();
  void note_early(unsigned char byte);
  void check_port_settings();

  bool program_has_unread_bytes(Duration now) const;
  void measure_delivery();
  void hang_up();
  void come_back();
  void forget_device_state();

  const Options& options_;
  const int signal_fd_;
  const ReplayScript* replay_;  // answers from a log instead of the fault options
  PortEntry& entry_;
  ByteLog& log_;
  Capture& capture_;
  Capture& report_;
  std::optional<TapReport> account_;
  const Duration byte_time_;

  std::unique_ptr<Pty> pty_;
  std::string device_path_;  // what the entry points at, even after a hang-up
  RegisterProtocol protocol_;

  std::map<std::pair<Duration, std::uint64_t>, Action> schedule_;
  std::uint64_t next_sequence_ = 0;
  std::deque<unsigned char> out_;
  std::size_t flood_left_ = 0;
  FloodBytes flood_bytes_;
  unsigned pending_replies_ = 0;
  Duration last_write_{};
  std::optional<Duration> hang_up_since_;
  bool hang_up_pending_ = false;

  // --wire: when the last received byte is taken to have arrived; how late
  // the last reply went out; and how long the pty takes to carry a byte
  // there and back. The answer to a reply is taken to have set off that much
  // earlier than it was read, so that neither our lateness nor the pty's is
  // charged to the wire, and the run keeps to the wire's rate.
  Duration last_arrival_{};
  bool reply_sent_ = false;
  Duration reply_due_{};
  Duration reply_written_{};
  Duration delivery_{};

  unsigned long burst_ = 0;
  bool burst_reported_ = false;
  std::vector<unsigned char> burst_bytes_;
  unsigned unexpected_reports_ = 0;
  unsigned long early_ = 0;
  unsigned early_reports_ = 0;
  unsigned long early_reported_for_ = 0;
  std::string reported_settings_;
};

void Emulator::start() {
  pty_ = std::make_unique<Pty>();
  if (options_.wire) {
    // Wire deadlines are a couple of milliseconds apart; the default 50 us
    // of timer slack would be a visible part of that.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    measure_delivery();
  }
  entry_.claim(pty_->slave_path());
  device_path_ = pty_->slave_path();
  say(entry_.name() + " -> " + device_path_);
  log_.event(monotonic_now(), "device " + device_path_);
  if (options_.faults.flood && options_.faults.flood->after == 0) {
    flood_left_ = options_.faults.flood->bytes;
    flush_output();
  }
}

void Emulator::serve() {
  const int signal_fd = signal_fd_;
  FileDescriptor timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer) throw_errno("timerfd_create");
  for (;;) {
    arm(timer.get());
    pollfd fds[3] = {{signal_fd, POLLIN, 0}, {timer.get(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 2;
    if (pty_) {
      fds[2].fd = pty_->master();
      fds[2].events = static_cast<short>(POLLIN | (wants_to_write() ? POLLOUT : 0));
      count = 3;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      [[maybe_unused]] const ssize_t n = ::read(signal_fd, &info, sizeof info);
      return;
    }
    if (count == 3) {
      const short revents = fds[2].revents;
      if (revents & POLLIN) {
        read_master();
      } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // We hold the slave open, so this is not the program closing the
        // port: something hung the pty up from the other side.
        throw std::runtime_error(fill("the pty {1} was hung up from the program's side", {device_path_}));
      }
      if (pty_ && (revents & POLLOUT)) flush_output();
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t n = ::read(timer.get(), &expirations, sizeof expirations);
    }
    run_due_actions();
    if (account_) account(account_->check_silence(monotonic_now()));
  }
}

void Emulator::account(const std::optional<std::string>& line) {
  if (!line) return;
  const std::string text = *line + "\n";
  if (options_.decoded) write_all(STDOUT_FILENO, text);
  report_.bytes(std::span{reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

void Emulator::finish() {
  close_burst();
  if (!device_path_.empty() && !entry_.release(device_path_)) {
    say(fill("could not remove {1}", {entry_.path().string()}));
  }
  say(run_summary(protocol_.lines(), protocol_.transmissions(), protocol_.unexpected(), early_));
}

void Emulator::schedule(Duration at, Action action) {
  schedule_.emplace(std::pair{at, next_sequence_++}, action);
}

void Emulator::arm(int timer_fd) const {
  itimerspec when{};
  std::optional<Duration> next;
  if (!schedule_.empty()) next = schedule_.begin()->first.first;
  if (account_ && account_->silence_due() && (!next || *account_->silence_due() < *next)) next = account_->silence_due();
  if (next) {
    const auto at = *next;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at);
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>((at - seconds).count());
    // Zero would disarm it; a moment already past fires at once.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  if (::timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0) throw_errno("timerfd_settime");
}

void Emulator::run_due_actions() {
  while (!schedule_.empty()) {
    const auto first = schedule_.begin();
    const Duration due = first->first.first;
    const Duration now = monotonic_now();
    if (due > now) return;
    const Action action = first->second;
    schedule_.erase(first);
    perform(action, due, now);
  }
}

void Emulator::perform(const Action& action, Duration due, Duration now) {
  switch (action.kind) {
    case Action::Kind::arrive:
      take(action.byte, due);
      break;
    case Action::Kind::write:
      if (action.reply) {
        --pending_replies_;
        reply_sent_ = true;
        reply_due_ = due;
      }
      out_.push_back(action.byte);
      flush_output();
      if (action.reply) reply_written_ = monotonic_now();
      break;
    case Action::Kind::flood:
      flood_left_ += action.count;
      flush_output();
      break;
    case Action::Kind::hang_up:
      if (!hang_up_since_) hang_up_since_ = now;
      if (program_has_unread_bytes(now) && now - *hang_up_since_ < hang_up_patience) {
        schedule(now + hang_up_recheck, action);
        break;
      }
      hang_up_since_.reset();
      hang_up();
      break;
    case Action::Kind::come_back:
      come_back();
      break;
  }
}

void Emulator::read_master() {
  unsigned char buffer[chunk_size];
  const ssize_t n = ::read(pty_->master(), buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    throw_errno(fill("read from {1}", {device_path_}));
  }
  if (n == 0) return;
  const Duration now = monotonic_now();
  const std::span<const unsigned char> data{buffer, static_cast<std::size_t>(n)};
  log_.bytes(now, "rx", data);
  capture_.bytes(data);
  if (account_) {
    for (const unsigned char byte : data) account(account_->from_program(byte, now));
  }
  for (const unsigned char byte : data) {
    if (!options_.wire) {
      take(byte, now);
      continue;
    }
    // On the wire a byte arrives one byte time after it set off, and it
    // can't set off before the previous one is through.
    Duration set_off = now;
    if (reply_sent_ && now >= reply_written_) {
      set_off = std::max(reply_due_, now - (reply_written_ - reply_due_) - delivery_);
    }
    last_arrival_ = std::max(last_arrival_, set_off) + byte_time_;
    schedule(last_arrival_, {Action::Kind::arrive, byte});
  }
}

void Emulator::take(unsigned char byte, Duration at) {
  // A register about to hang up answers nothing more: the line is as good as gone.
  if (hang_up_pending_) return;
  if (pending_replies_ > 0) note_early(byte);
  const auto event = protocol_.accept(byte);
  if (!event) return;
  if (event->kind == Event::Kind::unexpected) {
    note_unexpected(byte);
    return;
  }
  if (event->stage == Stage::line_command) {
    close_burst();
    check_port_settings();
  }
  const ReplyPlan plan =
      replay_ ? replay_plan(*replay_, event->number) : plan_reply(options_.faults, event->number, byte_time_);
  for (const TimedWrite& write : plan.writes) {
    schedule(at + write.after, {Action::Kind::write, write.byte, write.reply});
    if (write.reply) ++pending_replies_;
  }
  if (plan.flood > 0) schedule(at + plan.done, {Action::Kind::flood, 0, false, plan.flood});
  if (plan.hang_up) {
    hang_up_pending_ = true;
    schedule(at + plan.done, {Action::Kind::hang_up});
  }
  if (event->line && !options_.decoded) write_all(STDOUT_FILENO, format_line(*event->line) + "\n");
}

void Emulator::flush_output() {
  unsigned char buffer[chunk_size];
  while (pty_ && wants_to_write()) {
    if (out_.empty()) {
      const std::size_t n = std::min(flood_left_, chunk_size);
      flood_bytes_.fill(std::span{buffer, n});
      out_.insert(out_.end(), buffer, buffer + n);
      flood_left_ -= n;
    }
    const std::size_t length = std::min(out_.size(), chunk_size);
    std::copy_n(out_.begin(), length, buffer);
    const ssize_t n = ::write(pty_->master(), buffer, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The program's side is full: POLLOUT brings us back.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      throw_errno(fill("write to {1}", {device_path_}));
    }
    last_write_ = monotonic_now();
    log_.bytes(last_write_, "tx", std::span{buffer, static_cast<std::size_t>(n)});
    if (account_) {
      for (ssize_t i = 0; i < n; ++i) account(account_->from_register(buffer[i], last_write_));
    }
    out_.erase(out_.begin(), out_.begin() + n);
  }
}

void Emulator::note_unexpected(unsigned char byte) {
  ++burst_;
  if (burst_bytes_.size() < bytes_shown) burst_bytes_.push_back(byte);
  if (burst_ == 1 && unexpected_reports_ < report_limit) {
    ++unexpected_reports_;
    burst_reported_ = true;
    complain(options_, fill("unexpected byte {1} where a line command (99) was expected, before line {2}",
                            {hex_byte(byte), std::to_string(protocol_.lines() + 1)}) +
                           (unexpected_reports_ == report_limit ? tr(" (further unexpected bytes are only counted)") : ""));
  }
}

void Emulator::close_burst() {
  if (burst_ > 1 && burst_reported_) {
    std::string shown;
    for (const unsigned char byte : burst_bytes_) {
      shown += ' ';
      shown += hex_byte(byte);
    }
    if (burst_ > burst_bytes_.size()) shown += " ...";
    say(counted(burst_, "{1} unexpected bytes in a row", "{1} unexpected bytes in a row") +
        fill(" before line {1}:", {std::to_string(protocol_.lines() + 1)}) + shown);
  }
  burst_ = 0;
  burst_reported_ = false;
  burst_bytes_.clear();
}

void Emulator::note_early(unsigned char byte) {
  ++early_;
  const unsigned long previous = protocol_.transmissions();
  if (early_reported_for_ == previous || early_reports_ >= report_limit) return;
  early_reported_for_ = previous;
  ++early_reports_;
  const std::string message =
      fill("byte {1} came before the reply to transmission {2} was sent", {hex_byte(byte), std::to_string(previous)}) +
      (early_reports_ == report_limit ? tr(" (further early bytes are only counted)") : "");
  complain_of_early_byte(options_, message);
}

void Emulator::check_port_settings() {
  termios settings{};
  if (::tcgetattr(pty_->slave(), &settings) != 0) return;
  const std::string differences = settings_differences_text(settings, options_.baud);
  if (differences == reported_settings_) return;
  reported_settings_ = differences;
  if (differences.empty()) {
    say(fill("port settings are now {1}", {expected_settings(options_.baud)}));
  } else {
    complain(options_, fill("port settings differ from {1}: {2}", {expected_settings(options_.baud), differences}));
  }
}

bool Emulator::program_has_unread_bytes(Duration now) const {
  if (wants_to_write() || now - last_write_ < hang_up_settle) return true;
  int queued = 0;
  return ::ioctl(pty_->slave(), FIONREAD, &queued) == 0 && queued > 0;
}

void Emulator::measure_delivery() {
  delivery_ = measure_round_trip(*pty_, 32);
  log_.event(monotonic_now(), "pty round trip " +
                                  std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delivery_).count()) +
                                  " us, not counted as wire time");
}

void Emulator::hang_up() {
  hang_up_pending_ = false;
  const unsigned long after = protocol_.transmissions();
  pty_.reset();
  forget_device_state();
  say(fill("{1} hung up after transmission {2}", {entry_.name(), std::to_string(after)}) +
      (options_.return_after ? fill("; back in {1} ms", {std::to_string(options_.return_after->count())})
                             : tr("; no device until veresk-emu stops")));
  log_.event(monotonic_now(), "hang-up");
  if (options_.return_after) schedule(monotonic_now() + *options_.return_after, {Action::Kind::come_back});
}

void Emulator::forget_device_state() {
  close_burst();
  protocol_.restart();
  schedule_.clear();
  out_.clear();
  flood_left_ = 0;
  pending_replies_ = 0;
  last_arrival_ = {};
  reply_sent_ = false;
  reported_settings_.clear();
}

void Emulator::come_back() {
  std::unique_ptr<Pty> fresh;
  try {
    fresh = std::make_unique<Pty>();
    entry_.repoint(device_path_, fresh->slave_path());
  } catch (const std::exception& error) {
    say(std::string(error.what()) + tr("; the device stays away"));
    return;
  }
  pty_ = std::move(fresh);
  device_path_ = pty_->slave_path();
  say(entry_.name() + " -> " + device_path_);
  log_.event(monotonic_now(), "device " + device_path_);
}

}  // namespace

int run_emulator(const Options& options) {
  // Read before the log is opened, which may be the same file.
  std::optional<ReplayScript> replay;
  try {
    if (!options.replay_path.empty()) replay = load_replay(options.replay_path);
  } catch (const std::exception& error) {
    say(error.what());
    return 2;
  }
  if (replay && replay->unplayed > 0) {
    say(counted(replay->unplayed, "{1} bytes the register sent before the first transmission are not played back",
                "{1} bytes the register sent before the first transmission are not played back"));
  }
  Session session;
  if (const auto failed = open_session(options, session)) return *failed;

  Emulator emulator(options, *session.entry, session.log, session.capture, session.report,
                    replay ? &*replay : nullptr, session.signal_fd.get());
  return serve_session(emulator);
}

}  // namespace veresk_emu
