// The server's settings: the defaults, what each variable sets, and every wrong value
// refused with the line the start ends with.
#include "server/settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vrd::server {
namespace {

using Env = std::map<std::string, std::string>;

// Feeds readSettings from a map instead of the process environment, so variables set on the
// machine running the tests cannot change a result. A name missing from the map reads as an empty
// string, so unset and set to empty look the same to the reader.
Status read(const Env& env, Settings& out) {
  return readSettings(
      [&](std::string_view name) {
        auto it = env.find(std::string(name));
        // Both arms give a std::string by value, so the result stays valid after the temporary key
        // is gone.
        return it == env.end() ? std::string() : it->second;
      },
      out);
}

TEST(Settings, DefaultsWhenNothingIsSet) {
  Settings s;
  ASSERT_TRUE(read({}, s).ok());
  EXPECT_EQ(s.adminAddress, "127.0.0.1:8788");
  EXPECT_EQ(s.data, "data");
  EXPECT_EQ(s.mode, api::SaveMode::World);
  // Zero stands only for an absent variable: a written VRD_JOURNAL_LIMIT of "0" is among the
  // refused values below.
  EXPECT_EQ(s.journalLimit, 0u);
  EXPECT_EQ(s.upgradeWait, std::chrono::seconds(60));
  EXPECT_EQ(s.listen, "0.0.0.0:8787");
  EXPECT_EQ(s.metrics, "");
  EXPECT_EQ(s.historyDays, 7);
  EXPECT_EQ(s.backupDir, "");
  EXPECT_EQ(s.web, "web");
  EXPECT_EQ(s.origin, "");
  EXPECT_EQ(s.invite, "");
  EXPECT_EQ(s.trustedProxies, "");
  // Compared with a default-constructed ThrottleLimits rather than a number, so changing that
  // default needs no change here.
  EXPECT_EQ(s.limits.registrations, guard::ThrottleLimits{}.registrations);
}

TEST(Settings, EachVariableSetsItsSetting) {
  Settings s;
  // The values differ from the literal defaults checked above, so a variable that was ignored
  // would fail its check instead of passing by luck.
  ASSERT_TRUE(read({{"VRD_ADMIN_LISTEN", "[::1]:9000"},
                    {"VRD_DATA", "/srv/world"},
                    {"VRD_SAVE", "journal"},
                    {"VRD_JOURNAL_LIMIT", "20000"},
                    {"VRD_UPGRADE_WAIT", "2"},
                    {"VRD_LISTEN", "127.0.0.1:80"},
                    {"VRD_METRICS", "127.0.0.1:9100"},
                    {"VRD_REGISTRATIONS", "3"},
                    {"VRD_HISTORY_DAYS", "36500"},
                    {"VRD_BACKUP_DIR", "/mnt/backup"},
                    {"VRD_WEB", "/usr/share/web"},
                    {"VRD_ORIGIN", "https://example.org"},
                    {"VRD_INVITE", "convite"},
                    {"VRD_TRUSTED_PROXY", "127.0.0.1"}},
                   s)
                  .ok());
  EXPECT_EQ(s.adminAddress, "[::1]:9000");
  EXPECT_EQ(s.data, "/srv/world");
  EXPECT_EQ(s.mode, api::SaveMode::Journal);
  EXPECT_EQ(s.journalLimit, 20000u);
  EXPECT_EQ(s.upgradeWait, std::chrono::seconds(2));
  EXPECT_EQ(s.listen, "127.0.0.1:80");
  EXPECT_EQ(s.metrics, "127.0.0.1:9100");
  EXPECT_EQ(s.limits.registrations, 3);
  // The largest count accepted: 36501 is refused below.
  EXPECT_EQ(s.historyDays, 36500);
  EXPECT_EQ(s.backupDir, "/mnt/backup");
  EXPECT_EQ(s.web, "/usr/share/web");
  EXPECT_EQ(s.origin, "https://example.org");
  EXPECT_EQ(s.invite, "convite");
  EXPECT_EQ(s.trustedProxies, "127.0.0.1");

  // No history at all is a choice, without a backup.
  ASSERT_TRUE(read({{"VRD_HISTORY_DAYS", "0"}}, s).ok());
  // s still held 36500 and a backup directory from the first read, so the 0 can only come from
  // this one, and the earlier directory does not make it fail.
  EXPECT_EQ(s.historyDays, 0);
}

TEST(Settings, WrongValuesAreRefusedNamingTheVariable) {
  // Each environment is paired with the whole message expected. Env sorts its keys, so the order
  // written in a case has no effect; in the last case VRD_HISTORY_DAYS sorts first, yet
  // VRD_UPGRADE_WAIT is named, which shows that the reader's own order decides. The twenty-digit
  // limit is beyond 64 bits, so it checks overflow rather than spelling.
  const std::pair<Env, std::string> cases[] = {
      {{{"VRD_ADMIN_LISTEN", "0.0.0.0:8788"}},
       "VRD_ADMIN_LISTEN deve ser um endereço de loopback com porta (127.0.0.0/8 ou [::1]), não \"0.0.0.0:8788\""},
      {{{"VRD_ADMIN_LISTEN", "127.0.0.1"}},
       "VRD_ADMIN_LISTEN deve ser um endereço de loopback com porta (127.0.0.0/8 ou [::1]), não \"127.0.0.1\""},
      {{{"VRD_SAVE", "Journal"}}, "VRD_SAVE deve ser world ou journal, não \"Journal\""},
      {{{"VRD_JOURNAL_LIMIT", "0"}}, "VRD_JOURNAL_LIMIT deve ser um número de bytes, não \"0\""},
      {{{"VRD_JOURNAL_LIMIT", "20k"}}, "VRD_JOURNAL_LIMIT deve ser um número de bytes, não \"20k\""},
      {{{"VRD_JOURNAL_LIMIT", "99999999999999999999"}},
       "VRD_JOURNAL_LIMIT deve ser um número de bytes, não \"99999999999999999999\""},
      {{{"VRD_UPGRADE_WAIT", "-1"}}, "VRD_UPGRADE_WAIT deve ser um número de segundos, não \"-1\""},
      {{{"VRD_UPGRADE_WAIT", " 5"}}, "VRD_UPGRADE_WAIT deve ser um número de segundos, não \" 5\""},
      {{{"VRD_LOGIN_WAIT", "1.5"}},
       "VRD_LOGIN_WAIT deve ser um número inteiro de segundos de 1 a 2592000, não \"1.5\""},
      {{{"VRD_HISTORY_DAYS", "36501"}}, "VRD_HISTORY_DAYS deve ser um número de dias, não \"36501\""},
      {{{"VRD_HISTORY_DAYS", "abc"}}, "VRD_HISTORY_DAYS deve ser um número de dias, não \"abc\""},
      {{{"VRD_HISTORY_DAYS", "0"}, {"VRD_BACKUP_DIR", "/mnt/backup"}},
       "VRD_BACKUP_DIR precisa do histórico: VRD_HISTORY_DAYS deve ser maior que 0"},
      // The first wrong one in the order they are read is the one named.
      {{{"VRD_SAVE", "disk"}, {"VRD_ADMIN_LISTEN", "10.0.0.1:8788"}, {"VRD_HISTORY_DAYS", "x"}},
       "VRD_ADMIN_LISTEN deve ser um endereço de loopback com porta (127.0.0.0/8 ou [::1]), não \"10.0.0.1:8788\""},
      {{{"VRD_HISTORY_DAYS", "x"}, {"VRD_UPGRADE_WAIT", "0"}},
       "VRD_UPGRADE_WAIT deve ser um número de segundos, não \"0\""},
  };
  for (const auto& [env, message] : cases) {
    // Fresh for each case, so nothing an earlier one set carries over.
    Settings s;
    Status st = read(env, s);
    // EXPECT lets the remaining cases run after a failure, and the streamed message tells which
    // case it was.
    EXPECT_FALSE(st.ok()) << message;
    // Compares the full text, so the value must be quoted exactly as given: " 5" keeps its leading
    // space.
    EXPECT_EQ(st.message(), message);
  }
}

}  // namespace
}  // namespace vrd::server
