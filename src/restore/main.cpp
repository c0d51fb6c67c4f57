// vorandel-restore: a data directory rebuilt from a backup directory (VRD_BACKUP_DIR), as
// of its last second or of any second of its history, and a check of a backup.
//
//   vorandel-restore --from BACKUP_DIR --to DATA_DIR [--at SECONDS]
//   vorandel-restore --verify BACKUP_DIR
//
// The rebuilt directory holds world.json; the server makes new key files at its first
// start there. A DATA_DIR that already holds a world is refused, never overwritten.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/backup.hpp"
#include "store/fs.hpp"
#include "world/json_forms.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "uso: vorandel-restore --from BACKUP_DIR --to DATA_DIR [--at SEGUNDOS]\n"
               "     vorandel-restore --verify BACKUP_DIR\n");
  return 2;
}

void note(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

int verify(const std::string& dir) {
  std::vector<std::string> problems;
  if (vrd::Status st = vrd::store::verifyBackup(vrd::store::systemFiles(), dir, problems, note); !st.ok()) {
    note(st.message());
    return 1;
  }
  for (const std::string& p : problems) note(p);
  if (!problems.empty()) return 1;
  note("Backup íntegro: " + dir);
  return 0;
}

int restore(const std::string& from, const std::string& to, int64_t atMs) {
  vrd::store::FileSystem& fs = vrd::store::systemFiles();
  const std::string world = to + "/world.json";
  if (fs.exists(world) || fs.exists(to + "/world.journal")) {
    note(to + " já tem um mundo; escolha um diretório sem world.json nem world.journal");
    return 1;
  }
  vrd::DB db;
  if (vrd::Status st = vrd::store::restoreBackup(fs, from, atMs, db, note); !st.ok()) {
    note(st.message());
    return 1;
  }
  if (vrd::Status st = fs.makeDirs(to); !st.ok()) {
    note(st.message());
    return 1;
  }
  const std::vector<std::string> text =
      vrd::store::worldFilePieces(db, std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  const std::vector<std::string_view> pieces(text.begin(), text.end());
  if (vrd::Status st = vrd::store::writeDurably(fs, world, pieces); !st.ok()) {
    note(st.message());
    return 1;
  }
  note("Mundo restaurado em " + world + ": " + std::to_string(db.Players.size()) + " jogadores");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--verify") return verify(std::string(args[1]));
  std::string from, to;
  int64_t atMs = INT64_MAX;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--from") {
      from = args[i + 1];
    } else if (args[i] == "--to") {
      to = args[i + 1];
    } else if (args[i] == "--at") {
      int64_t sec = 0;
      auto [end, error] = std::from_chars(args[i + 1].data(), args[i + 1].data() + args[i + 1].size(), sec);
      if (error != std::errc{} || end != args[i + 1].data() + args[i + 1].size() || sec < 0 ||
          sec > INT64_MAX / 1000 - 1)
        return usage();
      atMs = sec * 1000 + 999;
    } else {
      return usage();
    }
  }
  if (args.size() % 2 != 0 || from.empty() || to.empty()) return usage();
  return restore(from, to, atMs);
}
