#include "engine/download.hpp"

#include <asio/post.hpp>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/signature.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tovarine::engine {
namespace {

using platform::MonotonicClock;

constexpr auto kReportInterval = std::chrono::milliseconds(120);
// The file is written from the in-memory copy in pieces of at least this size (the body arrives in
// pieces of 16 KiB, one TLS record each).
constexpr std::size_t kWritePiece = std::size_t{1} << 20;
// The hash follows the copy in steps of this size: at the end of the body at most one step is left
// to hash (a fraction of a millisecond), and the helper thread wakes four times a MiB.
constexpr std::size_t kHashStep = std::size_t{256} << 10;
// How far ahead of the hash the helper thread has the copy's memory made ready.
constexpr std::size_t kPrepareAhead = std::size_t{8} << 20;
constexpr std::string_view kSaveFailed = "Could not save the download: ";
constexpr std::string_view kDownloadFailed = "Download failed: ";

std::atomic<std::int64_t> stall_limit_seconds{kDownloadStallLimit.count()};

std::string too_large(std::uint64_t bytes) {
    return "The installer is too large to download: " + std::to_string(bytes) +
           " bytes do not fit in memory.";
}

// The in-memory copy of the installer: one block of bytes that grows as the body arrives. On Linux
// it is anonymous memory that the system may back with 2 MiB pages, so that filling a large
// installer costs a few hundred page faults instead of tens of thousands.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { release(); }

    // False when that much memory cannot be had.
    bool reserve(std::uint64_t capacity) {
        if (capacity <= capacity_) return true;
        if (capacity > std::numeric_limits<std::size_t>::max() / 2) return false;
        return grow_to(static_cast<std::size_t>(capacity));
    }

    bool append(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return true;
        if (bytes.size() > capacity_ - size_) {
            const std::size_t needed = size_ + bytes.size();
            if (!grow_to(std::max(needed, capacity_ * 2))) return false;
        }
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        return true;
    }

    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    const std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

    // Has the system back bytes [from, to) of the block with memory now, from the calling thread,
    // so that the thread that fills them later does not stop to have each page cleared. Only a
    // hint: where the system cannot, the pages are made when they are first written.
    void prepare(std::size_t from, std::size_t to) const {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        if (to > from) ::madvise(data_ + from, to - from, MADV_POPULATE_WRITE);
#else
        (void)from;
        (void)to;
#endif
    }
    // True when `count` more bytes fit without moving the block.
    bool fits(std::size_t count) const {
        return count <= capacity_ - size_;
    }

  private:
#if defined(__linux__)
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    bool grow_to(std::size_t capacity) {
        capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
        void* block;
        if (data_) {
            block = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        } else {
            block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        }
        if (block == MAP_FAILED) return false;
        ::madvise(block, capacity, MADV_HUGEPAGE);  // a hint: without it the copy is only slower
        data_ = static_cast<std::uint8_t*>(block);
        capacity_ = capacity;
        return true;
    }
    void release() {
        if (data_) ::munmap(data_, capacity_);
    }
#else
    bool grow_to(std::size_t capacity) {
        void* block = std::realloc(data_, capacity);
        if (!block) return false;
        data_ = static_cast<std::uint8_t*>(block);
        capacity_ = capacity;
        return true;
    }
    void release() {
        std::free(data_);
    }
#endif

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Hashes the in-memory copy on a thread of its own while the body arrives, for a signature over the
// hash of the bytes: the thread follows the copy's fill level and feeds the check each byte once,
// in order, a step at a time, so that when the body ends only the last step is left to hash. The
// copy must not move while the hasher runs (its capacity is reserved up front). Ahead of the hash
// it also has the copy's memory made ready, so that the system clears those pages on this thread
// rather than on the one that receives the body.
class CopyHasher {
  public:
    CopyHasher(DownloadCheck& check, const ByteBuffer& copy)
        : check_(check), copy_(copy), data_(copy.data()), thread_([this] { run(); }) {}
    CopyHasher(const CopyHasher&) = delete;
    CopyHasher& operator=(const CopyHasher&) = delete;
    ~CopyHasher() { stop(true); }

    // The copy now holds `size` bytes. The thread is woken only once a whole step is there for it:
    // a wake-up for every 16 KiB that arrives would cost more than the hash.
    void filled(std::size_t size) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            filled_ = size;
            if (waiting_ && filled_ >= wanted_) {
                waiting_ = false;
                wake = true;
            }
        }
        if (wake) changed_.notify_one();
    }

    // The body has ended with `size` bytes: the thread hashes what is left and ends.
    void ended(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            filled_ = size;
            ended_ = true;
        }
        changed_.notify_one();
    }

    // Waits until everything up to the end has been fed to the check. Only after ended().
    void wait() { stop(false); }

  private:
    void stop(bool abandon) {
        if (abandon) {
            {
                std::lock_guard lock(mutex_);
                abandoned_ = true;
            }
            changed_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

    // Makes the copy's memory ready up to kPrepareAhead past `from`.
    void prepare_ahead(std::size_t from) {
        const std::size_t to = std::min(copy_.capacity(), from + kPrepareAhead);
        if (to > prepared_) {
            copy_.prepare(prepared_, to);
            prepared_ = to;
        }
    }

    void run() {
        std::size_t hashed = 0;
        prepare_ahead(0);
        for (;;) {
            std::size_t upto = 0;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                while (!abandoned_ && !ended_ && filled_ - hashed < kHashStep) {
                    wanted_ = hashed + kHashStep;
                    waiting_ = true;
                    changed_.wait(lock);
                }
                waiting_ = false;
                if (abandoned_) return;
                upto = filled_;
                last = ended_;
            }
            check_.add({data_ + hashed, upto - hashed});
            hashed = upto;
            if (last) return;
            prepare_ahead(hashed);
        }
    }

    DownloadCheck& check_;
    const ByteBuffer& copy_;  // read only for its capacity: the copy does not move meanwhile
    const std::uint8_t* data_;
    std::size_t prepared_ = 0;  // the copy's memory is ready below this
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;
    std::size_t wanted_ = 0;  // the fill level the waiting thread needs
    bool waiting_ = false;
    bool ended_ = false;
    bool abandoned_ = false;
    std::thread thread_;  // last: it starts once everything above is set
};

// Runs the reporter on the task's own executor and waits for it, so that reports reach the caller
// from the runtime's worker threads even while the transfer runs on the blocking pool.
void report_on(const asio::any_io_executor& executor, const StageReporter& reporter,
               InstallStage stage) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    asio::post(executor, [&] {
        try {
            reporter(stage);
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    returned.get();
}

// Everything one download keeps while its transfer runs on the blocking pool.
struct Transfer {
    std::string file_name;
    std::string path;
    const StageReporter* reporter = nullptr;
    asio::any_io_executor task_executor;
    DownloadCheck* check = nullptr;

    int status = 0;
    std::optional<std::uint64_t> total;
    std::optional<platform::WriteFile> file;
    ByteBuffer copy;
    std::size_t written = 0;  // how much of the copy is in the file
    MonotonicClock::time_point last_report;
    std::optional<ErrorText> error;  // set when the transfer was ended on our side
    // While the body arrives, for a signature over the hash of the bytes and a body of announced
    // length. Without it, the whole copy is checked once the body has ended.
    std::unique_ptr<CopyHasher> hasher;

    bool stop(ErrorText text) {
        error = std::move(text);
        return false;
    }

    void report(InstallStage stage) { report_on(task_executor, *reporter, stage); }

    bool on_head(int answered, std::optional<std::uint64_t> length) {
        status = answered;
        if (answered < 200 || answered > 299) return false;
        total = length;
        report(Downloading{0, total});
        // The copy is reserved before anything is made on disk, so an installer too large to hold
        // leaves nothing behind.
        if (total) {
            if (*total > kMaxInstallerBytes || !copy.reserve(*total))
                return stop(too_large(*total));
        }
        auto folder = download_folder();
        if (!folder) return stop(std::move(folder.error()));
        path = platform::native_path::join(*folder, file_name);
        auto created = platform::WriteFile::create(path);
        if (!created) return stop(std::string(kSaveFailed) + created.error());
        file.emplace(std::move(*created));
        if (total && check->hashes_pieces()) {
            hasher = std::make_unique<CopyHasher>(*check, copy);
        }
        last_report = MonotonicClock::now();
        return true;
    }

    // Writes the part of the copy that is not in the file yet.
    bool write_rest() {
        if (written == copy.size()) return true;
        if (auto done = file->write(copy.bytes().subspan(written)); !done)
            return stop(std::string(kSaveFailed) + done.error());
        written = copy.size();
        return true;
    }

    bool on_data(std::span<const std::uint8_t> chunk) {
        const std::uint64_t held = copy.size() + chunk.size();
        if (held > kMaxInstallerBytes) return stop(too_large(held));
        // A body longer than announced would move the copy under the hasher: then the whole copy
        // is checked at the end instead.
        if (hasher && !copy.fits(chunk.size())) hasher.reset();
        if (!copy.append(chunk)) return stop(too_large(held));
        if (hasher) hasher->filled(copy.size());
        if (copy.size() - written >= kWritePiece && !write_rest()) return false;
        const auto now = MonotonicClock::now();
        if (now > last_report && now - last_report > kReportInterval) {
            last_report = MonotonicClock::now();
            report(Downloading{copy.size(), total});
        }
        return true;
    }
};

}  // namespace

Result<std::string> download_folder() {
    return platform::private_folder("tovarine-setup");
}

void set_download_stall_limit_for_tests(std::chrono::seconds limit) {
    stall_limit_seconds = limit.count();
}

Task<Result<platform::HeldProgram>> download_installer(ReleaseInfo release, std::string app_id,
                                                       std::string public_key,
                                                       StageReporter reporter) {
    // The version becomes part of a file name: it must not lead anywhere else.
    if (release.version.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        co_return fail("The release feed names a version that cannot be part of a file name.");
    }
    auto client = release_client();
    if (!client) co_return fail(client.error());

    // The key and signature texts are read before the body arrives; their faults are answered
    // after it, where the check stands. (Made before the transfer, whose hasher uses it.)
    DownloadCheck check(public_key, release.signature);
    Transfer transfer;
    transfer.file_name = app_id + "-" + release.version + "-setup.exe";
    transfer.reporter = &reporter;
    transfer.task_executor = co_await asio::this_coro::executor;
    transfer.check = &check;

    const ResponseHandler handler{
        .on_head =
            [&](int status, std::optional<std::uint64_t> length) {
                return transfer.on_head(status, length);
            },
        .on_data = [&](std::span<const std::uint8_t> chunk) { return transfer.on_data(chunk); },
    };
    const RequestOptions options{.stall_limit = std::chrono::seconds(stall_limit_seconds.load())};
    auto sent = co_await run_blocking([&] {
        auto outcome = client->get(release.url, options, handler);
        if (outcome && *outcome == Completion::complete && !transfer.error && transfer.file) {
            if (transfer.hasher) transfer.hasher->ended(transfer.copy.size());
            if (transfer.write_rest()) {
                if (auto closed = transfer.file->close(); !closed) transfer.error = closed.error();
            }
        } else if (transfer.file && !transfer.error) {
            // A body that failed leaves every byte that arrived in the partial file.
            (void)transfer.write_rest();
        }
        transfer.file.reset();
        return outcome;
    });
    if (!sent) co_return fail("background task failed");
    if (transfer.error) co_return fail(*transfer.error);
    const auto& outcome = *sent;
    if (!outcome) co_return fail(std::string(kDownloadFailed) + outcome.error().text());
    if (transfer.status < 200 || transfer.status > 299) {
        co_return fail("Download failed (" + status_text(transfer.status) + ").");
    }

    const std::uint64_t received = transfer.copy.size();
    reporter(Downloading{received, received});
    reporter(Verifying{});
    Result<void> genuine;
    if (transfer.hasher) {
        transfer.hasher->wait();
        genuine = check.finish();
    } else {
        genuine = check.verdict(transfer.copy.bytes());
    }
    if (!genuine) {
        co_await run_blocking([&] { (void)platform::remove_file(transfer.path); });
        co_return fail(genuine.error());
    }
    // The checked bytes are what runs: held now, nothing another process does to the file can
    // change them (a file that changed since it was written is as good as a bad signature).
    auto held = co_await run_blocking(
        [&] { return platform::HeldProgram::hold(transfer.path, transfer.copy.bytes()); });
    if (!held) co_return fail("background task failed");
    if (!*held) {
        co_await run_blocking([&] { (void)platform::remove_file(transfer.path); });
        if (held->error() == platform::program_changed_text)
            co_return fail(std::string(kDownloadDoesNotMatch));
        co_return fail(std::string(kSaveFailed) + held->error());
    }
    co_return std::move(**held);
}

}  // namespace tovarine::engine
