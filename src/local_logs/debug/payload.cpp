// src/local_logs/debug/payload.cpp
// The full debug payload of one log, written as text straight from the
// reader's records, the events of each document by two threads.

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "local_logs/debug/debug.h"
#include "local_logs/debug/text.h"
#include "support/files.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

struct PayloadTooLarge {};

// The answer's text. Its block is reserved once for the largest payload
// allowed: it never moves while threads fault in pages of it, and growing
// would hold the old and the new block at once. Only pages written become
// resident.
class PayloadText {
 public:
  explicit PayloadText(std::uint64_t max_bytes) : max_bytes_(max_bytes) {
    text_.reserve(static_cast<std::size_t>(max_bytes));
    base_ = reinterpret_cast<std::uintptr_t>(text_.data());
  }

  std::size_t size() const { return text_.size(); }

  //! Appends a piece in text order; throws PayloadTooLarge past the limit,
  //! before anything of the piece is held.
  void append(std::string_view piece) {
    if (text_.size() + piece.size() > max_bytes_) throw PayloadTooLarge{};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    text_.insert(text_.end(), bytes, bytes + piece.size());
  }

  //! Faults in the pages of bytes [from, to) of the block with one call: a
  //! trap per 4 KiB page costs about as much as writing the text. Pages at
  //! the edges, shared with the bytes beside, are taken whole. (Huge pages
  //! would trap less, but on a machine whose memory is fragmented each one
  //! waits for the kernel to compact memory.) Any thread.
  void prefault(std::uint64_t from, std::uint64_t to) const {
    constexpr std::uintptr_t kPage = 4096;
    to = std::min(to, max_bytes_);
    if (to <= from) return;
    const std::uintptr_t begin = (base_ + from) & ~(kPage - 1);
    prefault_pages(reinterpret_cast<void*>(begin), ((base_ + to + kPage - 1) & ~(kPage - 1)) - begin);
  }

  //! A piece written by the only thread writing, its pages faulted in first.
  void add(std::string_view piece) {
    prefault(text_.size(), text_.size() + piece.size());
    append(piece);
  }

  std::vector<std::uint8_t> take() && { return std::move(text_); }

 private:
  std::uint64_t max_bytes_;
  std::vector<std::uint8_t> text_;
  std::uintptr_t base_ = 0;  // the block's start, which never moves
};

// Hands the whole pages within [from, to) back to the system; they read as
// zeros if touched again. Only advice: a failure leaves them resident.
void release_pages(std::uintptr_t from, std::uintptr_t to) {
  constexpr std::uintptr_t kPage = 4096;
  from = (from + kPage - 1) & ~(kPage - 1);
  to &= ~(kPage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// Events are written in slices, each by whichever thread is free, into that
// thread's own buffer (a slice is far below the writer's 64 KiB, so it is
// seldom handed on before its end). Slices are then copied into the text in
// their order, one thread at a time; the thread whose copy passes the pages
// faulted in so far faults in the next stretch after its turn, alongside
// the others' writing.
constexpr std::size_t kSliceEvents = 64;
// The calling thread and one helper: while one copies its slice, the other
// writes the next. More writers wait on each other's turns and on the
// kernel's page allocator; measured, three or four wrote the text later than
// two, and on a busy machine later than one.
constexpr unsigned kWriterThreads = 2;
// How far ahead of the copies pages are faulted in, at most: a stretch per
// call, and no more past the end of the text than the estimate of the
// events left allows.
constexpr std::uint64_t kPrefaultAhead = 512U << 10;

// The slice whose turn it is to be copied, or kStopped once a writer has
// failed (which also wakes every waiter, and which no later turn undoes).
using Turn = std::atomic<std::uint32_t>;
constexpr std::uint32_t kStopped = UINT32_MAX;

template <typename WriteEvent>
class SliceWriters {
 public:
  //! With `release_records`, the pages of the events' records go back to
  //! the system as soon as every event on them is in the text.
  SliceWriters(PayloadText& text, std::span<const evtc::RawEvent> events, WriteEvent write_event,
               bool release_records)
      : text_(text), events_(events), write_event_(write_event),
        slices_(static_cast<std::uint32_t>((events.size() + kSliceEvents - 1) / kSliceEvents)),
        release_records_(release_records),
        start_(text.size()), prefaulted_(text.size()) {}

  //! Writes every event (the calling thread among the writers); throws
  //! PayloadTooLarge, or what a writer threw, once all of them have stopped.
  void run() {
    const unsigned threads = std::min<std::size_t>(
        {kWriterThreads, std::max(1U, std::thread::hardware_concurrency()), std::max<std::uint32_t>(slices_, 1)});
    {
      std::vector<std::jthread> helpers;
      for (unsigned i = 1; i < threads; ++i) {
        try {
          helpers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;  // no thread to be had: fewer writers do the same work
        }
      }
      work();
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void work() noexcept {
    try {
      std::string spill;  // a slice's text that did not fit the buffer
      evtc::JsonWriter out([&spill](std::string_view piece) { spill.append(piece); });
      for (;;) {
        const std::uint32_t slice = next_.fetch_add(1, std::memory_order_relaxed);
        if (slice >= slices_ || turn_.load(std::memory_order_relaxed) == kStopped) return;
        out.discard();
        spill.clear();
        if (slice > 0) out.continue_list();
        const std::size_t first = std::size_t{slice} * kSliceEvents;
        const std::size_t count = std::min(kSliceEvents, events_.size() - first);
        for (const evtc::RawEvent& event : events_.subspan(first, count)) write_event_(out, event);
        if (!await_turn(slice)) return;
        text_.append(spill);
        text_.append(out.pending());
        const auto [from, to] = next_stretch(first + count);
        const auto [done_from, done_to] = written_records(first + count);
        pass_turn(slice);
        text_.prefault(from, to);
        release_pages(done_from, done_to);
      }
    } catch (...) {
      stop(std::current_exception());
    }
  }

  // The stretch to fault in next, once `done` events are in the text (in
  // the copying thread's turn); empty while enough lies ahead.
  std::pair<std::uint64_t, std::uint64_t> next_stretch(std::size_t done) {
    const std::uint64_t end = text_.size();
    if (prefaulted_ >= end + kPrefaultAhead / 2) return {0, 0};
    // Seven eighths of the estimate: pages past the end of the text would
    // add to the peak, pages short of it only fault in as they are written.
    const std::uint64_t left = (end - start_) * 7 / 8 / done * (events_.size() - done);
    const std::uint64_t from = std::max(prefaulted_, end);
    prefaulted_ = std::max(from, end + std::min(kPrefaultAhead, left));
    return {from, prefaulted_};
  }

  // The records to hand back once `done` events are in the text (in the
  // copying thread's turn): whole 2 MiB stretches, the huge pages of the
  // event list, and the rest at the end; empty while none is complete.
  std::pair<std::uintptr_t, std::uintptr_t> written_records(std::size_t done) {
    if (!release_records_) return {0, 0};
    constexpr std::uintptr_t kStretch = 2U << 20;
    const auto end = reinterpret_cast<std::uintptr_t>(events_.data() + done);
    const std::uintptr_t to = done == events_.size() ? end : end & ~(kStretch - 1);
    if (to <= released_) return {0, 0};
    const std::uintptr_t from = std::max(released_, reinterpret_cast<std::uintptr_t>(events_.data()));
    released_ = to;
    return {from, to};
  }

  // Waits until it is `slice`'s turn; false once the writing has stopped.
  bool await_turn(std::uint32_t slice) {
    for (std::uint32_t seen = turn_.load(std::memory_order_acquire); seen != slice;
         seen = turn_.load(std::memory_order_acquire)) {
      if (seen == kStopped) return false;
      turn_.wait(seen, std::memory_order_acquire);
    }
    return true;
  }

  void pass_turn(std::uint32_t slice) {
    std::uint32_t expected = slice;
    if (turn_.compare_exchange_strong(expected, slice + 1, std::memory_order_acq_rel)) turn_.notify_all();
  }

  void stop(std::exception_ptr failure) {
    if (stopped_.exchange(true)) return;
    failure_ = std::move(failure);
    turn_.store(kStopped, std::memory_order_release);
    turn_.notify_all();
  }

  PayloadText& text_;
  std::span<const evtc::RawEvent> events_;
  WriteEvent write_event_;
  const std::uint32_t slices_;
  const bool release_records_;
  const std::uint64_t start_;  // where the events begin in the text
  std::uintptr_t released_ = 0;  // end of the records handed back; in turns only
  std::uint64_t prefaulted_;   // end of the pages faulted in; in turns only
  std::atomic<std::uint32_t> next_{0};
  Turn turn_{0};
  std::atomic<bool> stopped_{false};
  std::exception_ptr failure_;  // written once, read after the writers joined
};

// A document: head and tail in text order by the calling thread (`out`
// hands its text to `text`), the events by the slice writers.
template <typename WriteEvent>
void write_document(evtc::JsonWriter& out, PayloadText& text, const evtc::ParsedEvtc& log, WriteEvent write_event,
                    bool release_records) {
  evtc::write_document_head(out, log);
  out.flush();
  // `out` holds nothing unsent while the events are written, so a refusal
  // that ends them leaves it nothing to flush as it unwinds.
  SliceWriters<WriteEvent>(text, log.events, write_event, release_records).run();
  evtc::write_document_tail(out, log);
}

}  // namespace

Result<std::vector<std::uint8_t>> build_debug_payload_text(const LogSource& source, std::uint64_t max_bytes) {
  auto log = read_debug_log(source.path);
  if (!log) return std::move(log).error();
  // A failing parser output fails the whole payload, so it is read before
  // anything is written.
  std::optional<SortedEiJson> ei_json;
  if (source.ei_json_path && !trim_unicode(*source.ei_json_path).empty()) {
    auto read = SortedEiJson::read(*source.ei_json_path);
    if (!read) return std::move(read).error();
    ei_json.emplace(std::move(read).value());
  }

  PayloadText text(max_bytes);
  // Throws once the text would pass the limit, which ends the writing at
  // once instead of after millions of events; pieces that the writer
  // flushes while it unwinds are dropped.
  bool stopped = false;
  const TextSink sink = [&](std::string_view piece) {
    if (stopped) return;
    try {
      text.add(piece);
    } catch (const PayloadTooLarge&) {
      stopped = true;
      throw;
    }
  };
  try {
    evtc::JsonWriter out(sink);
    out.begin_object();
    write_source_keys(out, source);
    out.key("evtcParseRaw");
    write_document(
        out, text, *log, [](evtc::JsonWriter& w, const evtc::RawEvent& e) { evtc::serialize_raw_event(w, e); }, false);
    out.key("evtcParseTransformed");
    // The classified events are the last to read the records: the pages of
    // those written go back as the text grows, so that the payload's peak
    // stays below its text and the records together. Only the header,
    // agents and skills are read after them.
    write_document(
        out, text, *log, [](evtc::JsonWriter& w, const evtc::RawEvent& e) { evtc::write_classified_event(w, e); },
        true);
    out.key("eliteInsightsJson");
    if (ei_json) {
      out.flush();
      ei_json->write(sink);
    } else {
      out.null();
    }
    out.end_object();
    out.flush();
  } catch (const PayloadTooLarge&) {
    return make_error("Debug payload of '{}' is too large to show (more than {} MiB)", source.path, max_bytes >> 20);
  }
  return std::move(text).take();
}

}  // namespace brenk::local_logs
