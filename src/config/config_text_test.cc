/*
 * Compares the compact and expanded forms of a Config, and the log views over them, with literal
 * text. The cases share nothing but example(), which builds a new Config on each call, so a case
 * can change its copy freely. Whole outputs are compared for the basic layout, and fragments where
 * only some keys matter.
 */
#include "config/config_text.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

// The values follow the member order of Server, so a member added in the middle would shift them.
// serverkey is unset and runafterupload set, which puts both None and Some in the output;
// protocol, privatekey, passphrase and timeout stay unset and must not appear.
Config example() {
  Config config;
  config.upload = Server{"192.0.2.10",           22,   "deploy",     "secret",     std::nullopt,
                         "sh /srv/in/import.sh", true, std::nullopt, std::nullopt, std::nullopt};
  config.encodings = Encodings{"windows-1251", "utf-8"};
  config.file.push_back(
      File{R"(C:\data\report.txt)", "/srv/in/report.txt", R"(C:\data\report.tmp)"});
  return config;
}

// The raw string holds the output literally, so each backslash of the Windows paths shows doubled.
TEST(ConfigText, CompactFormOnOneLine) {
  EXPECT_EQ(
      compact_form(example()),
      R"(Config { upload: Server { host: "192.0.2.10", port: 22, user: "deploy", password: ***, serverkey: None, runafterupload: Some("sh /srv/in/import.sh"), debug: Some(true) }, encodings: Encodings { from: "windows-1251", to: "utf-8" }, file: [File { source: "C:\\data\\report.txt", uploadpath: "/srv/in/report.txt", tmp: "C:\\data\\report.tmp" }] })");
}

// The comparison is exact: the literal's lines must keep their own indentation, and no newline
// follows the last brace.
TEST(ConfigText, ExpandedFormFourSpacesPerLevel) {
  EXPECT_EQ(expanded_form(example()), R"(Config {
    upload: Server {
        host: "192.0.2.10",
        port: 22,
        user: "deploy",
        password: ***,
        serverkey: None,
        runafterupload: Some(
            "sh /srv/in/import.sh"
        ),
        debug: Some(
            true
        )
    },
    encodings: Encodings {
        from: "windows-1251",
        to: "utf-8"
    },
    file: [
        File {
            source: "C:\\data\\report.txt",
            uploadpath: "/srv/in/report.txt",
            tmp: "C:\\data\\report.tmp"
        }
    ]
})");
}

// An empty password still shows as ***, because only an absent one prints None. Quotes, tabs and
// newlines in values come out as escapes, so the compact form stays on one line.
TEST(ConfigText, EmptyListOptionalsAndQuoting) {
  Config config;
  config.upload = Server{
      "h\"q", 0, "it's", "", "KEY=", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt};
  config.encodings = Encodings{"a\tb", "c\nd"};
  EXPECT_EQ(
      compact_form(config),
      R"(Config { upload: Server { host: "h\"q", port: 0, user: "it\'s", password: ***, serverkey: Some("KEY="), runafterupload: None, debug: Some(false) }, encodings: Encodings { from: "a\tb", to: "c\nd" }, file: [] })");
  // An empty list stays "[]" on one line even in the expanded form.
  EXPECT_EQ(expanded_form(config), R"(Config {
    upload: Server {
        host: "h\"q",
        port: 0,
        user: "it\'s",
        password: ***,
        serverkey: Some(
            "KEY="
        ),
        runafterupload: None,
        debug: Some(
            false
        )
    },
    encodings: Encodings {
        from: "a\tb",
        to: "c\nd"
    },
    file: []
})");

  // Two files show the separator: a comma follows the first closing brace, and the second record
  // opens at the same level.
  config.file = {File{"a", "b", "c"}, File{"d", "e", "f"}};
  std::string expanded = expanded_form(config);
  EXPECT_NE(expanded.find(R"(    file: [
        File {
            source: "a",
            uploadpath: "b",
            tmp: "c"
        },
        File {
            source: "d",)"),
            std::string::npos)
      << expanded;
  EXPECT_NE(compact_form(config).find(
                R"(file: [File { source: "a", uploadpath: "b", tmp: "c" }, File { source: "d", )"),
            std::string::npos);
}

// Both forms are searched, since each has its own writer.
TEST(ConfigText, PasswordNeverShown) {
  Config config = example();
  config.upload.password = "hunter2";
  EXPECT_EQ(compact_form(config).find("hunter2"), std::string::npos);
  EXPECT_EQ(expanded_form(config).find("hunter2"), std::string::npos);
}

// The later keys appear only when set, after the others; secrets stay
// hidden, and a key login without a password shows None for it.
TEST(ConfigText, DeliveryAndLoginKeysOnlyWhenSet) {
  Config config = example();
  // With the password absent the output must say None, which tells a key login apart from a hidden
  // password.
  config.upload.password.reset();
  config.upload.protocol = Protocol::Sftp;
  config.upload.privatekey = R"(C:\keys\id_ed25519)";
  config.upload.passphrase = "hunter2";
  const std::string compact = compact_form(config);
  // The fragment runs on to "encodings", so it also proves that nothing follows passphrase inside
  // the server record.
  EXPECT_NE(
      compact.find(
          R"(password: None, serverkey: None, runafterupload: Some("sh /srv/in/import.sh"), debug: Some(true), protocol: Some("sftp"), privatekey: Some("C:\\keys\\id_ed25519"), passphrase: Some(***) }, encodings)"),
      std::string::npos)
      << compact;
  EXPECT_NE(expanded_form(config).find(R"(        debug: Some(
            true
        ),
        protocol: Some(
            "sftp"
        ),
        privatekey: Some(
            "C:\\keys\\id_ed25519"
        ),
        passphrase: Some(
            ***
        )
    },)"),
            std::string::npos)
      << expanded_form(config);
  EXPECT_EQ(expanded_form(config).find("hunter2"), std::string::npos);

  // With only protocol left of the later keys, the record must close right after it; the reset
  // ones leave no None behind.
  config.upload.protocol = Protocol::Scp;
  config.upload.privatekey.reset();
  config.upload.passphrase.reset();
  config.upload.password = "x";
  EXPECT_NE(compact_form(config).find(R"(debug: Some(true), protocol: Some("scp") })"),
            std::string::npos)
      << compact_form(config);
}

TEST(ConfigText, TimeoutOnlyWhenSet) {
  Config config = example();
  EXPECT_EQ(compact_form(config).find("timeout"), std::string::npos);
  EXPECT_EQ(expanded_form(config).find("timeout"), std::string::npos);
  // The number prints without quotes, and the closing brace in the fragment shows that timeout
  // comes last.
  config.upload.timeout = 300;
  EXPECT_NE(compact_form(config).find(R"(debug: Some(true), timeout: Some(300) })"),
            std::string::npos)
      << compact_form(config);
  EXPECT_NE(expanded_form(config).find(R"(        debug: Some(
            true
        ),
        timeout: Some(
            300
        )
    },)"),
            std::string::npos)
      << expanded_form(config);
}

// The views hold a reference, so config is a named variable that outlives the format calls.
TEST(ConfigText, LogViewsFormatLikeTheForms) {
  Config config = example();
  EXPECT_EQ(fmt::format("{}", CompactConfig{config}), compact_form(config));
  EXPECT_EQ(fmt::format("{}", ExpandedConfig{config}), expanded_form(config));
}

}  // namespace
}  // namespace encship
