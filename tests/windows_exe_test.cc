// The shipped encship.exe as Windows sees it: its version resource, its
// manifest, no debug information inside, and an export table of the
// program's own functions only.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary_run.h"
#include "platform/wide.h"

namespace encship::testing {
namespace {

std::wstring exe_path() { return *platform::to_wide(encship_binary()); }

// Looks in this one string table of the version resource only; a string that is missing or stored
// under another table gives "".
std::string version_text(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return "";
  // The length counts wide characters with the closing null: "encship" is reported as 8, and 7 are
  // taken.
  return platform::to_utf8(std::wstring(static_cast<const wchar_t*>(value), length - 1));
}

TEST(WindowsExe, CarriesItsVersion) {
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(exe_path().c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe_path().c_str(), 0, size, info.data()));

  // Will point into info, not to a copy, so the vector must outlive its use.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, ENCSHIP_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(version_text(info, L"FileVersion"), ENCSHIP_VERSION);
  EXPECT_EQ(version_text(info, L"ProductVersion"), ENCSHIP_VERSION);
  EXPECT_EQ(version_text(info, L"ProductName"), "encship");
  EXPECT_EQ(version_text(info, L"OriginalFilename"), "encship.exe");
  EXPECT_FALSE(version_text(info, L"FileDescription").empty());
  EXPECT_TRUE(version_text(info, L"LegalCopyright").starts_with("Copyright (C) "));
}

TEST(WindowsExe, ManifestAsksForLongPathsAndNoElevation) {
  // Loaded as data, so none of its code runs; the second flag makes the resource functions work
  // with the handle.
  HMODULE exe = ::LoadLibraryExW(exe_path().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  HRSRC resource = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr) << "no manifest";
  const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(exe, resource)));
  // The resource has no closing null, so its size is passed. The copy is needed because the bytes
  // go away with FreeLibrary.
  const std::string manifest(bytes, ::SizeofResource(exe, resource));
  ::FreeLibrary(exe);
  // A plain text search: other spacing, quotes or attribute order in the manifest would fail here
  // even with the same meaning.
  EXPECT_NE(
      manifest.find(
          R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)"),
      std::string::npos);
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
            std::string::npos);
  // Windows 10 and 11.
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
  EXPECT_NE(manifest.find(std::string("version=\"") + ENCSHIP_VERSION + ".0\""), std::string::npos);
}

// Stripped: no symbols and no DWARF sections; the debug information is in
// encship.debug, which the exe names in its .gnu_debuglink section. Read
// from the file, as section names longer than eight characters are kept in
// a string table that is not loaded.
TEST(WindowsExe, ShipsWithoutDebugInformation) {
  const std::string file = read_file(utf8_path(encship_binary()));
  // Offsets below come from the file itself, so each read is checked first; the exception makes
  // the test fail instead of reading past the end.
  auto at = [&](std::size_t offset, std::size_t size) {
    if (offset + size > file.size()) throw std::runtime_error("encship.exe is cut short");
    return file.data() + offset;
  };
  IMAGE_DOS_HEADER dos;
  // Copied out because a position in the string need not be aligned for the structure.
  std::memcpy(&dos, at(0, sizeof dos), sizeof dos);
  IMAGE_FILE_HEADER header;
  // The 4 skips the "PE" signature in front of the file header.
  std::memcpy(&header, at(dos.e_lfanew + 4, sizeof header), sizeof header);
  EXPECT_EQ(header.NumberOfSymbols, 0u);
  // The section table follows the optional header, whose size varies and is given in the file
  // header.
  const std::size_t sections = dos.e_lfanew + 4 + sizeof header + header.SizeOfOptionalHeader;
  // The string table comes right after the symbols, 18 bytes each; with no symbols it begins at
  // PointerToSymbolTable itself.
  const std::size_t strings = header.PointerToSymbolTable + header.NumberOfSymbols * 18u;
  std::vector<std::string> names;
  for (WORD i = 0; i < header.NumberOfSections; ++i) {
    const char* raw = at(sections + i * sizeof(IMAGE_SECTION_HEADER), 8);
    // A name of exactly eight characters has no closing null, so the length is bounded.
    std::string name(raw, strnlen(raw, 8));
    // "/4" means the text at offset 4 of the string table, counted from its start including the
    // 4-byte size field. Without a table the short form is kept.
    if (name.starts_with("/") && header.PointerToSymbolTable != 0) {
      const char* long_name = at(strings + std::stoul(name.substr(1)), 1);
      // The search for the null stops at the end of the file.
      name = std::string(long_name, strnlen(long_name, file.data() + file.size() - long_name));
    }
    names.push_back(name);
  }
  for (const std::string& name : names) EXPECT_FALSE(name.starts_with(".debug")) << name;
  EXPECT_NE(std::find(names.begin(), names.end(), ".gnu_debuglink"), names.end());
}

// The exe's headers as the loader maps it.
struct Image {
  // The two pointers lead into the mapping and are valid until the caller frees the module.
  HMODULE module;
  const unsigned char* base;
  const IMAGE_NT_HEADERS* nt;
};

Image map_image() {
  // This flag maps the sections at their virtual addresses, so base plus a relative address is a
  // usable pointer, but loads no imports. Handles from a data file load carry marker bits and
  // would not serve as a base.
  HMODULE module = ::LoadLibraryExW(exe_path().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (module == nullptr) throw std::runtime_error("cannot map encship.exe");
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return {module, base, reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew)};
}

// The export table names the program's own functions, for the stack
// listing, and nothing of the runtime or the libraries.
TEST(WindowsExe, ExportsOnlyTheProgramsFunctions) {
  Image image = map_image();
  const IMAGE_DATA_DIRECTORY& directory =
      image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(directory.VirtualAddress, 0u);
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image.base + directory.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(image.base + exports->AddressOfNames);
  std::vector<std::string> foreign;
  bool run_listed = false;
  // Counts the names, not the functions, as exports may also be made by number alone. Each entry
  // is an address relative to the base.
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    // Copied into a string, so the names in foreign outlive FreeLibrary.
    const std::string name = reinterpret_cast<const char*>(image.base + names[i]);
    // The mangled name of encship::run(); requiring it keeps a table without the program's
    // functions from passing.
    run_listed = run_listed || name == "_ZN7encship3runEv";
    // The prefixes are mangled names within namespace encship: plain, const member functions, and
    // the same two for entities local to a function. A name such as "_ZNSt..." from the standard
    // library matches none.
    const bool own = name == "main" || name.starts_with("_ZN7encship") ||
                     name.starts_with("_ZNK7encship") || name.starts_with("_ZZN7encship") ||
                     name.starts_with("_ZZNK7encship");
    if (!own) foreign.push_back(name);
  }
  ::FreeLibrary(image.module);
  EXPECT_TRUE(run_listed);
  // Compared with an empty list so that a failure prints the foreign names.
  EXPECT_EQ(foreign, std::vector<std::string>{});
}

}  // namespace
}  // namespace encship::testing
