#include "engine/download.hpp"

#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/signature.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/program_bytes.hpp"

namespace tovarine::engine {
namespace {

using platform::MonotonicClock;

constexpr auto kReportInterval = std::chrono::milliseconds(120);
// The file is written from the in-memory copy in pieces of at least this size (the body arrives in
// pieces of 16 KiB, one TLS record each).
constexpr std::size_t kWritePiece = std::size_t{1} << 20;
// The hash follows the bytes as they go into the memory file the installer runs from, a piece of
// the writer's at a time, read back in pieces of this size, which stay in the processor's cache
// between the read and the hash.
constexpr std::size_t kHashPiece = std::size_t{256} << 10;
// How far ahead of what it has written the writing thread has the copy's memory made ready.
constexpr std::size_t kPrepareAhead = std::size_t{8} << 20;
constexpr std::string_view kSaveFailed = "Could not save the download: ";
constexpr std::string_view kDownloadFailed = "Download failed: ";

std::string too_large(std::uint64_t bytes) {
    return "The installer is too large to download: " + std::to_string(bytes) +
           " bytes do not fit in memory.";
}

// A thread of its own that follows the in-memory copy's fill level while the body arrives and
// hands each new part of it to `take`, each byte once and in order: in steps of at least `step`
// bytes, and what is left once the body has ended. The thread is woken only once a whole step is
// there for it: a wake-up for every 16 KiB that arrives would cost more than the work. The copy
// must not move meanwhile (its capacity is reserved up front).
class CopyFollower {
  public:
    // False from `take` ends the following: nothing more is taken.
    using Take = std::function<bool(std::span<const std::uint8_t>)>;

    // With `prepare`, the thread also has the copy's memory made ready ahead of what it has
    // taken, so that the system clears those pages here rather than on the thread that receives
    // the body.
    CopyFollower(const platform::ProgramBytes& copy, std::size_t step, Take take, bool prepare)
        : copy_(copy),
          data_(copy.data()),
          step_(step),
          take_(std::move(take)),
          prepare_(prepare),
          thread_([this] { run(); }) {}
    CopyFollower(const CopyFollower&) = delete;
    CopyFollower& operator=(const CopyFollower&) = delete;
    ~CopyFollower() { stop(true); }

    // The copy now holds `size` bytes.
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

    // The body has ended with `size` bytes: the thread takes what is left and ends.
    void ended(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            filled_ = size;
            ended_ = true;
        }
        changed_.notify_one();
    }

    // Waits until everything up to the end has been taken, or `take` has refused. Only after
    // ended().
    void wait() { stop(false); }

    // True once `take` has refused a part.
    bool refused() const { return refused_.load(std::memory_order_acquire); }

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

    void prepare_ahead(std::size_t from) {
        if (!prepare_) return;
        const std::size_t to = std::min(copy_.capacity(), from + kPrepareAhead);
        if (to > prepared_) {
            copy_.prepare(prepared_, to);
            prepared_ = to;
        }
    }

    void run() {
        std::size_t taken = 0;
        prepare_ahead(0);
        for (;;) {
            std::size_t upto = 0;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                while (!abandoned_ && !ended_ && filled_ - taken < step_) {
                    wanted_ = taken + step_;
                    waiting_ = true;
                    changed_.wait(lock);
                }
                waiting_ = false;
                if (abandoned_) return;
                upto = filled_;
                last = ended_;
            }
            if (upto > taken && !take_({data_ + taken, upto - taken})) {
                refused_.store(true, std::memory_order_release);
                return;
            }
            taken = upto;
            if (last) return;
            prepare_ahead(taken);
        }
    }

    const platform::ProgramBytes& copy_;  // read only for its capacity: it does not move meanwhile
    const std::uint8_t* data_;
    const std::size_t step_;
    const Take take_;
    const bool prepare_;
    std::size_t prepared_ = 0;  // the copy's memory is ready below this
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;
    std::size_t wanted_ = 0;  // the fill level the waiting thread needs
    bool waiting_ = false;
    bool ended_ = false;
    bool abandoned_ = false;
    std::atomic<bool> refused_{false};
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
    explicit Transfer(std::string name) : file_name(std::move(name)), copy(file_name) {}

    std::string file_name;
    std::optional<platform::PrivateFolder> folder;  // the download folder, held open
    std::string path;
    const StageReporter* reporter = nullptr;
    asio::any_io_executor task_executor;
    DownloadCheck* check = nullptr;

    int status = 0;
    std::optional<std::uint64_t> total;
    std::optional<platform::WriteFile> file;
    platform::ProgramBytes copy;
    std::size_t written = 0;  // how much of the copy is in the file, once no writer follows it
    MonotonicClock::time_point last_report;
    std::optional<ErrorText> error;        // set when the transfer was ended on our side
    std::optional<ErrorText> write_error;  // set by the writer before it refuses
    // For a body of announced length, threads of their own follow the copy while the body arrives:
    // one writes the file and the memory file the installer runs from, and for a signature over
    // the hash of the bytes one follows the writer and hashes what the memory file holds, read
    // back from it. Without them (a body of unknown length, or one longer than announced, whose
    // copy may move) the file is written here and the whole copy is checked once the body has
    // ended, then compared with the sealed memory file.
    std::vector<std::uint8_t> hash_buffer;  // before the hasher, which reads into it until it ends
    std::unique_ptr<CopyFollower> hasher;   // before the writer, which tells it how far to go
    std::unique_ptr<CopyFollower> writer;

    // Removes the file through the folder it was made in; a failure to remove is not reported.
    void remove_file() const {
        if (folder) (void)folder->remove_file(file_name);
    }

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
        auto opened = download_folder();
        if (!opened) return stop(std::move(opened.error()));
        folder.emplace(std::move(*opened));
        path = folder->file_path(file_name);
        auto created = folder->create_file(file_name);
        if (!created) return stop(std::string(kSaveFailed) + created.error());
        file.emplace(std::move(*created));
        if (total) {
            if (check->hashes_pieces()) {
                hash_buffer.resize(kHashPiece);
                hasher = std::make_unique<CopyFollower>(
                    copy, 1, [this](std::span<const std::uint8_t> part) { return hash(part); },
                    false);
            }
            // The writer also has the copy's memory made ready ahead of the body.
            writer = std::make_unique<CopyFollower>(
                copy, kWritePiece,
                [this](std::span<const std::uint8_t> part) { return write(part); }, true);
        }
        last_report = MonotonicClock::now();
        return true;
    }

    std::size_t end_of(std::span<const std::uint8_t> part) const {
        return static_cast<std::size_t>(part.data() - copy.data()) + part.size();
    }

    // Has the copy keep a part for the program to start from (its memory file: the part's bytes
    // do not change any more), lets the hasher at it, and writes it to the file meanwhile.
    bool write(std::span<const std::uint8_t> part) {
        copy.mirror(end_of(part));
        if (hasher) hasher->filled(end_of(part));
        if (auto done = file->write(part); !done) {
            write_error = std::string(kSaveFailed) + done.error();
            return false;
        }
        return true;
    }

    // Hashes a part as the program will run it: read back from the memory file.
    bool hash(std::span<const std::uint8_t> part) {
        const auto from = static_cast<std::size_t>(part.data() - copy.data());
        return copy.read_held(from, from + part.size(), hash_buffer,
                              [this](std::span<const std::uint8_t> piece) { check->add(piece); });
    }

    // Writes the part of the copy that is not in the file yet. Only without a writer.
    bool write_rest() {
        if (written == copy.size()) return true;
        if (!write(copy.bytes().subspan(written))) return stop(*write_error);
        written = copy.size();
        return true;
    }

    // The writer writes the rest of the copy as it stands and ends.
    bool finish_writer() {
        if (!writer) return true;
        writer->ended(copy.size());
        writer->wait();
        const bool refused = writer->refused();
        writer.reset();
        if (refused) return stop(*write_error);
        written = copy.size();
        return true;
    }

    bool on_data(std::span<const std::uint8_t> chunk) {
        const std::uint64_t held = copy.size() + chunk.size();
        if (held > kMaxInstallerBytes) return stop(too_large(held));
        if (writer && writer->refused()) return stop(*write_error);
        // A body longer than announced would move the copy under the threads that follow it.
        if (writer && !copy.fits(chunk.size())) {
            const bool written = finish_writer();
            hasher.reset();
            if (!written) return false;
        }
        if (!copy.append(chunk)) return stop(too_large(held));
        if (writer) {
            writer->filled(copy.size());
        } else if (copy.size() - written >= kWritePiece && !write_rest()) {
            return false;
        }
        const auto now = MonotonicClock::now();
        if (now > last_report && now - last_report > kReportInterval) {
            last_report = MonotonicClock::now();
            report(Downloading{copy.size(), total});
        }
        return true;
    }
};

}  // namespace

Result<platform::PrivateFolder> download_folder() {
    return platform::PrivateFolder::open(platform::program_files_folder);
}

Task<Result<DownloadedInstaller>> download_installer(ReleaseInfo release, std::string app_id,
                                                     std::string public_key, StageReporter reporter,
                                                     ReleaseOptions options) {
    // The version becomes part of a file name: it must not lead anywhere else.
    if (release.version.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        co_return fail("The release feed names a version that cannot be part of a file name.");
    }
    auto client = release_client(options);
    if (!client) co_return fail(client.error());

    // The key and signature texts are read before the body arrives; their faults are answered
    // after it, where the check stands. (Made before the transfer, whose hasher uses it.)
    DownloadCheck check(public_key, release.signature);
    Transfer transfer(app_id + "-" + release.version + "-setup.exe");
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
    const RequestOptions request{.stall_limit = options.download_stall_limit};
    auto sent = co_await run_blocking([&] {
        auto outcome = client->get(release.url, request, handler);
        if (outcome && *outcome == Completion::complete && !transfer.error && transfer.file) {
            const bool written = transfer.finish_writer();
            // Everything the writer put in the memory file: the rest for the hasher.
            if (transfer.hasher) transfer.hasher->ended(transfer.copy.size());
            if (written && transfer.write_rest()) {
                if (auto closed = transfer.file->close(); !closed) transfer.error = closed.error();
            }
        } else if (transfer.file && !transfer.error) {
            // A body that failed leaves every byte that arrived in the partial file.
            if (transfer.finish_writer()) (void)transfer.write_rest();
        }
        transfer.writer.reset();  // ended on our side: whatever it was writing, it stops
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
    // Sealed before the verdict: from here on the bytes that will run cannot change, and the
    // verdict is over them. Hashed as they went into the memory file, or, checked in the copy,
    // compared with the memory file once sealed: a write to the file before the seal fails here.
    // The hasher is done reading before the seal: the seal refuses (EBUSY) while a read holds
    // one of the file's pages, and on a busy machine a reader can be held up on a page for
    // longer than the seal waits. Nothing but our own writer, finished by now, writes the file.
    // The seal walks every page of the file (milliseconds for a large installer), and a copy
    // checked whole is hashed here: all on the blocking pool, not on the task's worker.
    auto verdict = co_await run_blocking([&]() -> Result<void> {
        if (transfer.hasher) transfer.hasher->wait();
        const auto sealed = transfer.copy.seal();
        if (!sealed) return fail(std::string(kSaveFailed) + sealed.error());
        if (!transfer.hasher) {
            auto genuine = check.verdict(transfer.copy.bytes());
            if (genuine && !transfer.copy.held_as_block())
                return fail(std::string(kDownloadDoesNotMatch));
            return genuine;
        }
        // A refusal: the memory file could not be read.
        if (transfer.hasher->refused()) return fail(std::string(kDownloadDoesNotMatch));
        return check.finish();
    });
    if (!verdict) co_return fail("background task failed");
    if (!*verdict) {
        co_await run_blocking([&] { transfer.remove_file(); });
        co_return fail(verdict->error());
    }
    // The checked bytes are what runs: held now, nothing another process does to the file can
    // change them (a file that changed since it was written is as good as a bad signature).
    auto held = co_await run_blocking(
        [&] { return platform::HeldProgram::hold(transfer.path, transfer.copy); });
    if (!held) co_return fail("background task failed");
    if (!*held) {
        co_await run_blocking([&] { transfer.remove_file(); });
        if (held->error().kind == platform::HoldFailure::Kind::changed)
            co_return fail(std::string(kDownloadDoesNotMatch));
        co_return fail(std::string(kSaveFailed) + held->error().text);
    }
    co_return DownloadedInstaller{std::move(**held), std::move(*transfer.folder),
                                  std::move(transfer.file_name)};
}

}  // namespace tovarine::engine
