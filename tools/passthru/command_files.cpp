// passthru files ls|put|get|rm: the VCI's storage through the driver's file transfer exports:
// the list of recordings, a file sent to the VCI or received from it (with its progress), and
// the recordings erased. The list goes to standard output; the steps and the progress to
// standard error. Ctrl-C ends a transfer cleanly: the device closed, nothing half-written on either
// side.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "commands.h"
#include "messages.h"
#include "platform/console.h"
#include "progress.h"

namespace passthru_tool {
namespace {

namespace fs = std::filesystem;

// What the exports take: a name in 25 bytes (a shorter one ends with a zero), at most 4496
// bytes per chunk sent, 1000 per chunk received, and the size in the u32 sent with the name.
constexpr std::size_t kFileNameSize = 25;
constexpr std::size_t kSendChunk = 4496;
constexpr std::size_t kReceiveChunk = 1000;
constexpr uint64_t kMaxFileSize = UINT32_MAX;
constexpr std::size_t kListRoom = 4495;

struct FilesOptions {
  std::string local;
  std::string name;
  bool all = false;
  bool force = false;
};

// The adapter answers the file exports with 0 without a transfer; nothing is pretended.
bool RefuseOnAdapter(Common& common) {
  if (!common.IsAdapter()) return false;
  common.SetReason(
      "files: the adapter keeps no files: its file transfer exports only log the call and "
      "answer 0, so nothing was sent, received, listed or erased");
  return true;
}

// The name bytes as the export reads them: the name and a zero behind it where there is room.
std::vector<char> NameBytes(const std::string& name) {
  std::vector<char> bytes(kFileNameSize, '\0');
  std::copy(name.begin(), name.end(), bytes.begin());
  return bytes;
}

std::string CheckName(const std::string& name) {
  if (name.empty()) return "files: the VCI's file name is empty";
  if (name.size() > kFileNameSize) {
    return "files: the VCI's file name " + name + " is longer than " +
           std::to_string(kFileNameSize) + " characters";
  }
  return {};
}

// The run of one files command: loads and opens, refuses the adapter, runs `body`, closes.
// Ctrl-C meanwhile is taken as a request that `body` looks at between chunks, so that the
// device is closed and nothing is left half-written.
int RunFiles(Common& common, const std::function<bool(const platform::InterruptWatch&)>& body) {
  const platform::InterruptWatch interrupt;
  if (!common.Open()) return common.Fail();
  std::string reason;
  if (RefuseOnAdapter(common)) {
    reason = common.Reason();
  } else if (interrupt.Requested()) {
    reason = "files: interrupted before the transfer began";
  } else if (!body(interrupt)) {
    reason = common.Reason();
  }
  if (!common.Close() && reason.empty()) reason = common.Reason();
  return reason.empty() ? 0 : common.Fail(reason);
}

// The size the VCI answers for `name`: 0 for none (or an empty one). False when it did not
// answer.
bool VciFileSize(Common& common, const std::string& name, uint32_t* size) {
  std::vector<char> name_bytes = NameBytes(name);
  *size = 0;
  if (!common.Step("KovReceiveFileOpen",
                   common.Api().KovReceiveFileOpen(name_bytes.data(), size))) {
    return false;
  }
  return common.Step("KovReceiveFileClose", common.Api().KovReceiveFileClose());
}

int List(Common& common) {
  return RunFiles(common, [&](const platform::InterruptWatch&) {
    std::vector<uint8_t> list(kListRoom);
    uint32_t length = 0;
    if (!common.Step("KovReadRecordFileList",
                     common.Api().KovReadRecordFileList(list.data(), &length))) {
      return false;
    }
    length = std::min<uint32_t>(length, kListRoom);
    // The VCI's list: names one after another, each ended by a zero; shown one a line.
    std::size_t count = 0;
    for (std::size_t begin = 0; begin < length;) {
      std::size_t end = begin;
      while (end < length && list[end] != 0) ++end;
      if (end > begin) {
        bool text = true;
        for (std::size_t i = begin; i < end; ++i) text = text && std::isprint(list[i]) != 0;
        const std::string entry = text ? std::string(list.begin() + begin, list.begin() + end)
                                       : Hex(list.data() + begin, end - begin);
        std::printf("%s\n", entry.c_str());
        ++count;
      }
      begin = end + 1;
    }
    std::fflush(stdout);
    common.Note("recordings", std::to_string(count));
    return true;
  });
}

int Put(Common& common, const FilesOptions& options) {
  // Every check before anything is loaded or sent.
  const std::string name =
      options.name.empty() ? fs::path(options.local).filename().string() : options.name;
  std::string problem = CheckName(name);
  std::error_code error;
  const bool regular = fs::is_regular_file(options.local, error);
  const uint64_t size = regular ? fs::file_size(options.local, error) : 0;
  std::ifstream in(options.local, std::ios::binary);
  if (!regular || error || !in) {
    problem = "files: cannot read " + options.local + (regular ? "" : ": no such file");
  } else if (size > kMaxFileSize) {
    problem = "files: " + options.local + " has " + std::to_string(size) +
              " bytes, more than the " + std::to_string(kMaxFileSize) + " a transfer carries";
  }
  if (!problem.empty()) return common.Fail(problem);

  return RunFiles(common, [&](const platform::InterruptWatch& interrupt) {
    if (!options.force) {
      uint32_t existing = 0;
      if (!VciFileSize(common, name, &existing)) return false;
      if (existing != 0) {
        common.SetReason("files: the VCI has a file " + name + " already (" +
                         std::to_string(existing) + " bytes): give --force to replace it");
        return false;
      }
    }
    std::vector<char> name_bytes = NameBytes(name);
    if (!common.Step("KovSendFileOpen", common.Api().KovSendFileOpen(
                                            name_bytes.data(), static_cast<uint32_t>(size)))) {
      return false;
    }
    Progress progress("put " + name, size);
    std::vector<uint8_t> chunk(kSendChunk);
    uint64_t sent = 0;
    // A transfer that stops short is not closed: the VCI stores a file at its close only, so
    // the copy it had stays.
    const auto stop = [&](const std::string& why) {
      progress.Finish();
      common.SetReason("files: " + why + ": " + name +
                       " was not stored on the VCI, which keeps what it had");
      return false;
    };
    while (sent < size) {
      if (interrupt.Requested()) return stop("interrupted");
      const std::size_t want =
          static_cast<std::size_t>(std::min<uint64_t>(kSendChunk, size - sent));
      if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(want))) {
        return stop(options.local + " changed while it was read");
      }
      const uint32_t status = common.Api().KovSendFile(static_cast<uint32_t>(want), chunk.data());
      // Only a failed chunk is a step of its own; the progress shows the others.
      if (status != STATUS_NOERROR) {
        progress.Finish();
        common.Step("KovSendFile", status);
        return stop("a chunk failed");
      }
      sent += want;
      progress.Update(sent);
    }
    progress.Finish();
    if (interrupt.Requested()) return stop("interrupted");
    return common.Step("KovSendFileClose", common.Api().KovSendFileClose());
  });
}

int Get(Common& common, const FilesOptions& options) {
  const std::string problem = CheckName(options.name);
  if (!problem.empty()) return common.Fail(problem);
  const std::string local = options.local.empty() ? options.name : options.local;
  // Written beside the target and put in its place once whole: a failed transfer leaves the
  // target as it was.
  const std::string partial = local + ".part";
  return RunFiles(common, [&](const platform::InterruptWatch& interrupt) {
    std::vector<char> name_bytes = NameBytes(options.name);
    uint32_t size = 0;
    if (!common.Step("KovReceiveFileOpen",
                     common.Api().KovReceiveFileOpen(name_bytes.data(), &size))) {
      return false;
    }
    bool ok = true;
    if (size == 0) {
      // The driver hands on the VCI's size alone, so an empty file and a missing one look alike.
      common.SetReason("files: the VCI has no file " + options.name +
                       " (or an empty one: it answered size 0); nothing written");
      ok = false;
    }
    std::ofstream out;
    if (ok) {
      out.open(partial, std::ios::binary | std::ios::trunc);
      if (!out) {
        common.SetReason("files: cannot write " + partial);
        ok = false;
      }
    }
    if (ok) {
      Progress progress("get " + options.name, size);
      std::vector<uint8_t> chunk(kReceiveChunk);
      uint64_t received = 0;
      while (ok && received < size) {
        if (interrupt.Requested()) {
          progress.Finish();
          common.SetReason("files: interrupted: the part received is removed, " + local +
                           " left as it was");
          ok = false;
          break;
        }
        uint32_t length = 0;
        const uint32_t status = common.Api().KovReceiveFile(0, chunk.data(), &length);
        if (status != STATUS_NOERROR) {
          progress.Finish();
          ok = common.Step("KovReceiveFile", status);
          break;
        }
        if (length > kReceiveChunk || received + length > size) {
          common.SetReason("files: the VCI sent more of " + options.name + " than the " +
                           std::to_string(size) + " bytes it announced");
          ok = false;
          break;
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), length);
        received += length;
        progress.Update(received);
      }
      if (ok) progress.Finish();
      out.close();
      if (ok && !out) {
        common.SetReason("files: cannot write " + partial);
        ok = false;
      }
    }
    const bool closed = common.Step("KovReceiveFileClose", common.Api().KovReceiveFileClose());
    std::error_code error;
    if (ok && closed) {
      fs::rename(partial, local, error);
      if (error) {
        common.SetReason("files: cannot put " + partial + " in place of " + local + ": " +
                         error.message());
        ok = false;
      }
    }
    if (!ok || !closed) fs::remove(partial, error);
    return ok && closed;
  });
}

int Erase(Common& common, const FilesOptions& options) {
  if (!options.all) {
    return common.Fail("files rm: the VCI erases every recording at once: say so with --all");
  }
  return RunFiles(common, [&](const platform::InterruptWatch&) {
    return common.Step("KovEraseRecordFiles", common.Api().KovEraseRecordFiles());
  });
}

}  // namespace

void AddFilesCommand(CLI::App& app, Common& common) {
  auto options = std::make_shared<FilesOptions>();
  CLI::App* files = app.add_subcommand("files", "the VCI's files and recordings (the driver only)");
  files->require_subcommand(1);
  CLI::App* ls = files->add_subcommand("ls", "lists the VCI's recordings");
  ls->callback([&common] { common.exit_status = List(common); });

  CLI::App* put = files->add_subcommand("put", "sends a file to the VCI");
  put->add_option("LOCAL", options->local, "the file to send")->required();
  put->add_option("NAME", options->name,
                  "its name on the VCI, at most 25 characters (default: the file's name)");
  put->add_flag("--force", options->force, "replace a file of that name on the VCI");
  put->callback([&common, options] { common.exit_status = Put(common, *options); });

  CLI::App* get = files->add_subcommand("get", "receives a file from the VCI");
  get->add_option("NAME", options->name, "its name on the VCI")->required();
  get->add_option("LOCAL", options->local, "where to write it (default: NAME)");
  get->callback([&common, options] { common.exit_status = Get(common, *options); });

  CLI::App* rm = files->add_subcommand("rm", "erases every recording on the VCI");
  rm->add_flag("--all", options->all, "needed: the VCI erases them all at once");
  rm->callback([&common, options] { common.exit_status = Erase(common, *options); });
}

}  // namespace passthru_tool
