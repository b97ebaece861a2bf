// Java and function library files on their own: the names taken from a path, the block-wise
// base64 of a file, and the return types and aliases read from values and a file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fakeplatform/test_env.h"
#include "lib/codec/codec.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/assets/libraries.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LibraryFiles, JarNames) {
  struct Case {
    const char* path;
    const char* base;
    const char* short_name;
  };
  for (const Case& c : {Case{"lib/Core.Util.jar", "Core.Util.jar", "Core"},
                        Case{"lib/dep-1.2.jar", "dep-1.2.jar", "dep-1"},
                        Case{"plain", "plain", "plain"},
                        Case{"a/.hidden.jar", ".hidden.jar", ""}}) {
    EXPECT_EQ(JarBaseName(c.path), c.base) << c.path;
    EXPECT_EQ(JarShortName(c.path), c.short_name) << c.path;
  }
}

// Blocks meet on a multiple of 3, so the text is the whole file's encoding at every size,
// including one byte past the first block.
TEST(LibraryFiles, BlockwiseBase64MatchesWholeEncoding) {
  fake::TempHome home;
  for (std::size_t size : {0UL, 1UL, 2UL, 3UL, 3UL * 65536 + 1}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    const std::string path = home.File("f" + std::to_string(size));
    WriteFile(path, bytes);
    auto text = EncodeFileBase64(path);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, lib::codec::Base64Encode(bytes)) << size;
  }
  // The system's error in the one wording of system errors.
  auto missing = EncodeFileBase64(home.File("missing.so"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + home.File("missing.so") + ": no such file or directory");
}

TEST(LibraryFiles, LibraryNames) {
  struct Case {
    const char* path;
    const char* stem;  // null: refused
    const char* name;
  };
  for (const Case& c : {Case{"dir/myfuncs.so", "myfuncs", "libmyfuncs"}, Case{"libmath.so", "libmath", "libmath"},
                        Case{"x.so", "x", "libx"}, Case{"libm.so", "libm", "libm"}, Case{"abc", "", "lib"},
                        Case{"so", nullptr, nullptr}, Case{"d/", nullptr, nullptr}}) {
    auto stem = LibraryFileStem(c.path);
    auto name = LibraryName(c.path);
    if (c.stem == nullptr) {
      EXPECT_FALSE(stem) << c.path;
      EXPECT_FALSE(name) << c.path;
      continue;
    }
    ASSERT_TRUE(stem) << c.path;
    ASSERT_TRUE(name) << c.path;
    EXPECT_EQ(*stem, c.stem);
    EXPECT_EQ(*name, c.name);
  }
}

using Table = std::map<std::string, std::string>;

TEST(LibraryFiles, ReturnTypesFromFileAndValues) {
  fake::TempHome home;
  const std::string file = home.File("ret.txt");
  WriteFile(file, "# comment\n\n  addtwo=double,Add_Two  \nnegate=,Negate\nfmtout=char*\nnoequals\n"
                  "\"quoted\" = \" int \" , \" Q \"\nmany=int,a,b\n");
  struct Case {
    const char* what;
    std::vector<std::string> values;
    Table types;
    Table aliases;
  };
  const std::vector<Case> cases = {
      {"file alone",
       {},
       {{"addtwo", "double"}, {"fmtout", "char*"}, {"quoted", "int"}, {"many", "int"}},
       {{"addtwo", "Add_Two"}, {"negate", "Negate"}, {"quoted", "Q"}, {"many", "a,b"}}},
      // A value replaces the file's definition whole, alias included; tabs at its ends stay.
      {"values over the file",
       {"addtwo=float", "bare", "\ttab=int\t"},
       {{"addtwo", "float"}, {"fmtout", "char*"}, {"quoted", "int"}, {"many", "int"}, {"\ttab", "int\t"}},
       {{"negate", "Negate"}, {"quoted", "Q"}, {"many", "a,b"}}},
  };
  for (const Case& c : cases) {
    FuncParams got = readFuncParams(c.values, file);
    EXPECT_EQ(got.return_types, c.types) << c.what;
    EXPECT_EQ(got.aliases, c.aliases) << c.what;
  }
}

TEST(LibraryFiles, UnreadableReturnTypeFileLeavesTheValues) {
  fake::TempHome home;
  const std::string missing = home.File("none.txt");
  testing::internal::CaptureStdout();
  FuncParams got = readFuncParams({"f=int,F"}, missing);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got.return_types, (Table{{"f", "int"}}));
  EXPECT_EQ(got.aliases, (Table{{"f", "F"}}));
  EXPECT_NE(out.find("Error opening file  " + missing + " "), std::string::npos) << out;
}

// The library file and the return-type file are read under the bound of the files a user names,
// in its one text: a device without end fails there (time and memory bounded), the library's
// analysis is not sent, and the return-type file counts as empty.
TEST(LibraryFiles, FilesAreReadUnderTheBound) {
  fake::TempHome home;
  auto& settings = ::tessel::utils::GetExtendedSettings();
  const size_t saved = settings.max_file_value_bytes;
  settings.max_file_value_bytes = 3000;
  const std::string too_large = ": file too large (more than 3000 bytes; at most 3000 bytes are read)";
  const std::string at_bound = home.File("at.so"), past = home.File("past.so");
  WriteFile(at_bound, std::string(3000, 'a'));
  WriteFile(past, std::string(3001, 'a'));
  struct Case {
    std::string path;
    bool fits;
  };
  for (const Case& c : {Case{at_bound, true}, Case{past, false}, Case{"/dev/zero", false}}) {
    SCOPED_TRACE(c.path);
    auto text = EncodeFileBase64(c.path);
    ASSERT_EQ(text.has_value(), c.fits);
    if (c.fits) {
      EXPECT_EQ(*text, lib::codec::Base64Encode(std::string(3000, 'a')));
    } else {
      EXPECT_EQ(text.error().message(), "read " + c.path + too_large);
    }
    const std::string types = home.File("types");
    WriteFile(types, c.fits ? "f=int,F\n" + std::string(2990, '#') : std::string(3001, '#'));
    testing::internal::CaptureStdout();
    FuncParams got = readFuncParams({"g=char*"}, c.path == "/dev/zero" ? c.path : types);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.return_types, c.fits ? (Table{{"f", "int"}, {"g", "char*"}}) : (Table{{"g", "char*"}}));
    if (c.fits) {
      EXPECT_EQ(out, "");
    } else {
      const std::string shown = c.path == "/dev/zero" ? c.path : types;
      EXPECT_EQ(out, "Error opening file  " + shown + " read " + shown + too_large + "\n");
    }
  }
  settings.max_file_value_bytes = saved;
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
