// The Windows Installer packages, installed, upgraded and removed by the platform's own
// msiexec, and read back through msi.dll, the shell's folders and IShellLinkW.
#include <gtest/gtest.h>

#include "com.h"
#include "expect_run.h"
// After windows.h, which expect_run.h brings in.
#include <msi.h>
#include <msidefs.h>
#include <msiquery.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

using brindlemoor::Handle;
using e2e::browserArgv;
using e2e::edgeBelow;
using e2e::Layout;
using e2e::Outcome;

// An msi.dll handle, closed when it goes.
struct MsiHandle {
  MSIHANDLE h = 0;
  MsiHandle() = default;
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;
  ~MsiHandle() {
    if (h != 0) MsiCloseHandle(h);
  }
};

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) return {};
  std::wstring result = path;
  CoTaskMemFree(path);
  return result;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The three numbers of the version that packages are named by.
std::wstring shortVersion(const std::wstring& version) {
  return version.substr(0, version.rfind(L'.'));
}

struct Scope {
  const wchar_t* name;
  std::wstring msi;          // the package
  std::wstring installDir;   // where it puts the launcher
  std::wstring folderAbove;  // a folder it makes above that one, if it was not there
  std::wstring startMenu;    // the Programs folder its entry goes to
  HKEY registryRoot;
  std::wstring desktop;  // the desktop its optional shortcut goes to
  std::wstring startup;  // the Startup folder its optional sign-in entry goes to
};

// The packages are those of the architecture this test was built for.
const std::wstring packageArch = e2e::arm64 ? L"arm64" : L"x64";

std::wstring buildDir() { return e2e::binaryDir().substr(0, e2e::binaryDir().rfind(L'\\')); }

Scope perUser() {
  const expected::Brand& brand = expected::brand();
  const std::wstring programs = knownFolder(FOLDERID_LocalAppData) + L"\\Programs";
  return {L"per user",
          buildDir() + L"\\" + brand.name + L"-" + shortVersion(brand.version) + L"-" +
              packageArch + L".msi",
          programs + L"\\" + brand.name,
          programs,
          knownFolder(FOLDERID_Programs),
          HKEY_CURRENT_USER,
          knownFolder(FOLDERID_Desktop),
          knownFolder(FOLDERID_Startup)};
}

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

Scope perMachine() {
  const expected::Brand& brand = expected::brand();
  // Windows Installer puts ProgramMenuFolder, DesktopFolder and StartupFolder in the
  // all-users folders when ALLUSERS is 1; Wine 8's msi.dll keeps them in the user's (its log
  // shows them so resolved).
  const bool wine = underWine();
  const KNOWNFOLDERID& menu = wine ? FOLDERID_Programs : FOLDERID_CommonPrograms;
  return {L"per machine",
          buildDir() + L"\\" + brand.name + L"-" + shortVersion(brand.version) + L"-" +
              packageArch + L"-machine.msi",
          // ARM64 Wine 8 resolves ProgramFiles64Folder to C:\ (x64 Wine and Windows on ARM64 to
          // C:\Program Files), so there the per-machine package lands in C:\NAME: Wine's
          // difference, expected here as it is rather than hidden.
          (wine && e2e::arm64 ? std::wstring(L"C:") : knownFolder(FOLDERID_ProgramFilesX64)) +
              L"\\" + brand.name,
          L"", knownFolder(menu), HKEY_LOCAL_MACHINE,
          knownFolder(wine ? FOLDERID_Desktop : FOLDERID_PublicDesktop),
          knownFolder(wine ? FOLDERID_Startup : FOLDERID_CommonStartup)};
}

// Runs msiexec as an administrator's script would, with public properties
// ("DESKTOP_SHORTCUT=1 START_AT_LOGIN=0") when given, and returns its exit code.
DWORD msiexec(const std::wstring& action, const std::wstring& msi, const std::wstring& log,
              const std::wstring& properties = L"") {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring exe = std::wstring(system) + L"\\msiexec.exe";
  std::wstring line = L"msiexec " + action + L" \"" + msi + L"\" /qn /l*v \"" + log + L"\"";
  if (!properties.empty()) line += L" " + properties;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return GetLastError();
  }
  const Handle process{started.hProcess};
  const Handle thread{started.hThread};
  if (WaitForSingleObject(process.get(), 300000) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

// The first field of the first row a query of a package's tables gives, through msi.dll.
std::wstring packageQuery(const std::wstring& msi, const std::wstring& query) {
  MsiHandle database;
  MsiHandle view;
  MsiHandle record;
  if (MsiOpenDatabaseW(msi.c_str(), MSIDBOPEN_READONLY, &database.h) != ERROR_SUCCESS ||
      MsiDatabaseOpenViewW(database.h, query.c_str(), &view.h) != ERROR_SUCCESS ||
      MsiViewExecute(view.h, 0) != ERROR_SUCCESS ||
      MsiViewFetch(view.h, &record.h) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t value[512];
  DWORD size = 512;
  if (MsiRecordGetStringW(record.h, 1, value, &size) != ERROR_SUCCESS) return {};
  return value;
}

std::wstring packageProperty(const std::wstring& msi, const std::wstring& name) {
  return packageQuery(msi, L"SELECT `Value` FROM `Property` WHERE `Property` = '" + name + L"'");
}

// A text property of a package's summary information (PID_SUBJECT, PID_AUTHOR), through
// msi.dll, which reads it in the code page the summary information declares.
std::wstring summaryText(const std::wstring& msi, UINT property) {
  MsiHandle summary;
  if (MsiGetSummaryInformationW(0, msi.c_str(), 0, &summary.h) != ERROR_SUCCESS) return {};
  UINT type = 0;
  INT number = 0;
  FILETIME time{};
  wchar_t value[512];
  DWORD size = 512;
  if (MsiSummaryInfoGetPropertyW(summary.h, property, &type, &number, &time, value, &size) !=
          ERROR_SUCCESS ||
      type != VT_LPSTR) {
    return {};
  }
  return value;
}

std::wstring productInfo(const std::wstring& product, const wchar_t* property) {
  wchar_t value[512];
  DWORD size = 512;
  if (MsiGetProductInfoW(product.c_str(), property, value, &size) != ERROR_SUCCESS) return {};
  return value;
}

std::vector<std::wstring> productsOf(const std::wstring& upgradeCode) {
  std::vector<std::wstring> products;
  wchar_t product[39];
  for (DWORD i = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, product) == ERROR_SUCCESS;
       ++i) {
    products.emplace_back(product);
  }
  return products;
}

// A directory search, closed when it goes.
struct FindHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit FindHandle(HANDLE handle) : h(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};

// The text in Unicode's normalisation form C, as Windows' own NormalizeString makes it.
std::wstring nfc(const std::wstring& text) {
  if (text.empty()) return text;
  const int length = static_cast<int>(text.size());
  const int n = NormalizeString(NormalizationC, text.c_str(), length, nullptr, 0);
  if (n <= 0) return L"<not normalisable>";
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  const int got = NormalizeString(NormalizationC, text.c_str(), length, out.data(), n);
  if (got <= 0) return L"<not normalisable>";
  out.resize(static_cast<std::size_t>(got));
  return out;
}

// Text as the package gives it back: exactly, or where the brand's code page stores some
// letters decomposed (1258), the same once normalised.
std::wstring readBack(const std::wstring& text) {
  return expected::brand().nfcReadBack ? nfc(text) : text;
}

// The shortcut NAME.lnk in a folder: by its exact name, or, where names come back
// decomposed, the one whose name is NAME once normalised.
std::wstring shortcutFile(const std::wstring& folder, const std::wstring& name) {
  const std::wstring exact = folder + L"\\" + name + L".lnk";
  if (!expected::brand().nfcReadBack) return exact;
  WIN32_FIND_DATAW found{};
  const FindHandle search{FindFirstFileW((folder + L"\\*.lnk").c_str(), &found)};
  if (search.h == INVALID_HANDLE_VALUE) return exact;
  std::wstring match = exact;
  do {
    const std::wstring file = found.cFileName;
    if (readBack(file.substr(0, file.size() - 4)) == readBack(name)) match = folder + L"\\" + file;
  } while (FindNextFileW(search.h, &found));
  return match;
}

struct Shortcut {
  bool read = false;
  std::wstring target;
  std::wstring workingDirectory;
  std::wstring arguments;
  std::wstring iconFile;
  int iconIndex = -1;
  std::wstring description;
};

Shortcut readShortcut(const std::wstring& file) {
  Shortcut shortcut;
  IShellLinkW* rawLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&rawLink)))) {
    return shortcut;
  }
  const com::Ptr<IShellLinkW> link{rawLink};
  IPersistFile* rawPersist = nullptr;
  if (FAILED(link->QueryInterface(IID_PPV_ARGS(&rawPersist)))) return shortcut;
  const com::Ptr<IPersistFile> persist{rawPersist};
  if (FAILED(persist->Load(file.c_str(), STGM_READ))) return shortcut;
  wchar_t text[MAX_PATH] = {};
  if (FAILED(link->GetPath(text, MAX_PATH, nullptr, 0))) return shortcut;
  shortcut.target = text;
  text[0] = L'\0';
  if (FAILED(link->GetWorkingDirectory(text, MAX_PATH))) return shortcut;
  shortcut.workingDirectory = text;
  text[0] = L'\0';
  if (FAILED(link->GetArguments(text, MAX_PATH))) return shortcut;
  shortcut.arguments = text;
  text[0] = L'\0';
  if (FAILED(link->GetIconLocation(text, MAX_PATH, &shortcut.iconIndex))) return shortcut;
  shortcut.iconFile = text;
  text[0] = L'\0';
  if (FAILED(link->GetDescription(text, MAX_PATH))) return shortcut;
  shortcut.description = text;
  shortcut.read = true;
  return shortcut;
}

bool keyExists(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(opened);
  return true;
}

// What every shortcut the package makes must be, as the shell reads it: the installed
// launcher, with no arguments, started in its folder, described by the display name, and
// with the launcher's own icon.
void expectShortcut(const std::wstring& link, const Scope& scope, const char* what) {
  SCOPED_TRACE(what);
  const expected::Brand& brand = expected::brand();
  const std::wstring installed = scope.installDir + L"\\" + brand.name + L".exe";
  const Shortcut shortcut = readShortcut(link);
  ASSERT_TRUE(shortcut.read) << "no shortcut " << e2e::narrow(link);
  EXPECT_TRUE(e2e::sameFile(shortcut.target, installed)) << e2e::narrow(shortcut.target);
  EXPECT_EQ(shortcut.arguments, L"");
  EXPECT_TRUE(e2e::sameFile(shortcut.workingDirectory, scope.installDir));
  EXPECT_EQ(readBack(shortcut.description), readBack(brand.displayName));
  // No icon of its own: the shell shows the target's, the launcher's icon group.
  EXPECT_TRUE(shortcut.iconFile.empty() || e2e::sameFile(shortcut.iconFile, installed))
      << e2e::narrow(shortcut.iconFile);
  EXPECT_TRUE(shortcut.iconFile.empty() || shortcut.iconIndex == 0);
}

std::wstring registryText(HKEY root, const std::wstring& key, const wchar_t* name) {
  wchar_t value[64] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return L"<none>";
  }
  return value;
}

// Installs, checks everything the package promises, starts the installed launcher, removes
// the package again and checks that nothing of it is left.
void installRunRemove(const Scope& scope) {
  SCOPED_TRACE(scope.name);
  const com::Scope apartment;
  ASSERT_TRUE(apartment.ok);
  const expected::Brand& brand = expected::brand();
  ASSERT_TRUE(exists(scope.msi)) << "no package " << e2e::narrow(scope.msi);
  const std::wstring productCode = packageProperty(scope.msi, L"ProductCode");
  EXPECT_EQ(readBack(packageProperty(scope.msi, L"ProductName")), readBack(brand.displayName));
  EXPECT_EQ(readBack(summaryText(scope.msi, PID_SUBJECT)), readBack(brand.displayName));
  EXPECT_EQ(readBack(summaryText(scope.msi, PID_AUTHOR)), readBack(brand.publisher));
  ASSERT_FALSE(productCode.empty());
  ASSERT_EQ(MsiQueryProductStateW(productCode.c_str()), INSTALLSTATE_UNKNOWN)
      << "installed before the test";

  // The user's data: a browser profile that was there before must outlive the package.
  const std::wstring profile = knownFolder(FOLDERID_LocalAppData) + e2e::profileBelow;
  ASSERT_TRUE(temp::makeDirs(profile));
  ASSERT_TRUE(temp::writeFile(profile + L"\\Local State", "{}"));
  const bool folderAboveWasThere = scope.folderAbove.empty() || exists(scope.folderAbove);

  temp::Tree logs(L"msilog");
  ASSERT_EQ(msiexec(L"/i", scope.msi, logs / L"install.log"), 0u);

  const std::wstring installed = scope.installDir + L"\\" + brand.name + L".exe";
  EXPECT_EQ(e2e::readBytes(installed), e2e::readBytes(e2e::launcherPath()))
      << "the installed launcher is the built one";
  const std::wstring link = shortcutFile(scope.startMenu, brand.shortcutName);
  expectShortcut(link, scope, "the Start-menu entry");
  const Shortcut shortcut = readShortcut(link);

  EXPECT_EQ(MsiQueryProductStateW(productCode.c_str()), INSTALLSTATE_DEFAULT);
  EXPECT_EQ(productInfo(productCode, INSTALLPROPERTY_VERSIONSTRING), brand.version);
  EXPECT_EQ(readBack(productInfo(productCode, INSTALLPROPERTY_INSTALLEDPRODUCTNAME)),
            readBack(brand.displayName));
  EXPECT_EQ(readBack(productInfo(productCode, INSTALLPROPERTY_PUBLISHER)),
            readBack(brand.publisher));
  // The Apps list's link to the application: its start address, exactly.
  EXPECT_EQ(productInfo(productCode, INSTALLPROPERTY_URLINFOABOUT), brand.url);

  // What the Start-menu entry starts, started with an environment of the test's choosing.
  Layout at(L"installed");
  at.launcher = shortcut.target;
  const std::wstring edge = at.browser(L"pf86", edgeBelow);
  const std::wstring local = at / L"Local";
  const Outcome run = at.launch({{L"ProgramFiles(x86)", at / L"pf86"}, {L"LocalAppData", local}});
  e2e::expectSoundRun(run);
  e2e::expectOneStart(run, browserArgv(edge, local + e2e::profileBelow));

  ASSERT_EQ(msiexec(L"/x", scope.msi, logs / L"remove.log"), 0u);
  EXPECT_EQ(MsiQueryProductStateW(productCode.c_str()), INSTALLSTATE_UNKNOWN);
  EXPECT_FALSE(exists(installed));
  EXPECT_FALSE(exists(scope.installDir)) << "the install folder is left";
  if (!folderAboveWasThere) {
    EXPECT_FALSE(exists(scope.folderAbove)) << "the folder made above it is left";
  }
  EXPECT_FALSE(exists(link)) << "the Start-menu entry is left";
  EXPECT_FALSE(keyExists(scope.registryRoot, L"Software\\" + brand.name + L"\\Installer"))
      << "the package's registry values are left";
  EXPECT_TRUE(exists(profile + L"\\Local State")) << "the browser profile is the user's";
}

// Removes, when it goes, what of its packages a test left installed, so that one failure
// does not become the next test's.
struct RemoveAtEnd {
  std::vector<std::wstring> packages;
  explicit RemoveAtEnd(std::vector<std::wstring> list) : packages(std::move(list)) {}
  RemoveAtEnd(const RemoveAtEnd&) = delete;
  RemoveAtEnd& operator=(const RemoveAtEnd&) = delete;
  ~RemoveAtEnd() {
    const temp::Tree logs(L"msilog");
    for (const std::wstring& package : packages) {
      const std::wstring code = packageProperty(package, L"ProductCode");
      if (MsiQueryProductStateW(code.c_str()) == INSTALLSTATE_DEFAULT) {
        msiexec(L"/x", package, logs / L"cleanup.log");
      }
    }
  }
};

// Where the optional shortcuts of a scope are, and whether each is there.
struct Choices {
  bool desktop;
  bool startup;
};

Choices choicesMade(const Scope& scope) {
  const std::wstring name = expected::brand().shortcutName;
  return {exists(shortcutFile(scope.desktop, name)), exists(shortcutFile(scope.startup, name))};
}

// One install with the properties given: the shortcuts it must make, each as the shell reads
// it, the choice it remembers, and after removal nothing of either.
void installWithChoices(const Scope& scope, const std::wstring& properties, Choices want,
                        const wchar_t* rememberedDesktop) {
  SCOPED_TRACE(e2e::narrow(std::wstring(scope.name) + L": " + properties));
  const com::Scope apartment;
  ASSERT_TRUE(apartment.ok);
  const expected::Brand& brand = expected::brand();
  const std::wstring key = L"Software\\" + brand.name + L"\\Installer";
  const RemoveAtEnd cleanup{{scope.msi}};
  temp::Tree logs(L"msilog");
  // A desktop and a Startup folder as people have them: with files of their own, which
  // the package must leave alone.
  ASSERT_TRUE(temp::writeFile(scope.desktop + L"\\notes.txt", "mine"));
  ASSERT_TRUE(temp::writeFile(scope.startup + L"\\notes.txt", "mine"));
  ASSERT_EQ(msiexec(L"/i", scope.msi, logs / L"install.log", properties), 0u);
  const Choices made = choicesMade(scope);
  EXPECT_EQ(made.desktop, want.desktop)
      << "the desktop shortcut " << e2e::narrow(shortcutFile(scope.desktop, brand.shortcutName));
  EXPECT_EQ(made.startup, want.startup)
      << "the entry in the Startup folder "
      << e2e::narrow(shortcutFile(scope.startup, brand.shortcutName));
  if (made.desktop) {
    expectShortcut(shortcutFile(scope.desktop, brand.shortcutName), scope, "the desktop shortcut");
  }
  if (made.startup) {
    expectShortcut(shortcutFile(scope.startup, brand.shortcutName), scope, "the sign-in entry");
  }
  EXPECT_EQ(registryText(scope.registryRoot, key, L"DesktopShortcut"), rememberedDesktop);
  EXPECT_EQ(registryText(scope.registryRoot, key, L"StartAtLogin"), want.startup ? L"1" : L"0");

  ASSERT_EQ(msiexec(L"/x", scope.msi, logs / L"remove.log"), 0u);
  EXPECT_FALSE(exists(shortcutFile(scope.desktop, brand.shortcutName)));
  EXPECT_FALSE(exists(shortcutFile(scope.startup, brand.shortcutName)));
  EXPECT_FALSE(keyExists(scope.registryRoot, key)) << "the remembered choices are left";
  EXPECT_TRUE(exists(scope.desktop + L"\\notes.txt")) << "the user's own files stay";
  EXPECT_TRUE(exists(scope.startup + L"\\notes.txt")) << "the user's own files stay";
}

// The public properties, alone and together, against the build's defaults; a value other
// than 1 is a false condition.
void choicesTable(const Scope& scope) {
  const expected::Brand& brand = expected::brand();
  const wchar_t* byDefault = brand.desktopShortcut ? L"1" : L"0";
  const struct {
    const wchar_t* properties;
    Choices want;
    const wchar_t* rememberedDesktop;  // what the next install will take, as given
  } cases[] = {
      {L"", {brand.desktopShortcut, brand.startAtLogin}, byDefault},
      {L"DESKTOP_SHORTCUT=1", {true, brand.startAtLogin}, L"1"},
      {L"START_AT_LOGIN=1", {brand.desktopShortcut, true}, byDefault},
      {L"DESKTOP_SHORTCUT=1 START_AT_LOGIN=0", {true, false}, L"1"},
      {L"DESKTOP_SHORTCUT=0 START_AT_LOGIN=1", {false, true}, L"0"},
      {L"DESKTOP_SHORTCUT=yes START_AT_LOGIN=0", {false, false}, L"yes"},
  };
  for (const auto& row : cases) {
    installWithChoices(scope, row.properties, row.want, row.rememberedDesktop);
  }
}

TEST(Package, ChoicesPerUser) { choicesTable(perUser()); }

TEST(Package, ChoicesPerMachine) { choicesTable(perMachine()); }

TEST(Package, PerUserInstallsRunsAndRemovesCleanly) { installRunRemove(perUser()); }

TEST(Package, PerMachineInstallsRunsAndRemovesCleanly) { installRunRemove(perMachine()); }

// A newer build over this one leaves only the newer installed; this one over the newer is
// refused and changes nothing. The newer package comes from the check that builds it.
TEST(Package, NewerReplacesOlderAndOlderIsRefused) {
  const com::Scope apartment;
  ASSERT_TRUE(apartment.ok);
  const std::wstring newer = text::env(L"BRINDLEMOOR_NEWER_MSI");
  const std::wstring newerVersion = text::env(L"BRINDLEMOOR_NEWER_VERSION");
  ASSERT_FALSE(newer.empty() || newerVersion.empty())
      << "BRINDLEMOOR_NEWER_MSI and BRINDLEMOOR_NEWER_VERSION name a newer build's package";
  const Scope scope = perUser();
  const std::wstring upgradeCode = packageProperty(scope.msi, L"UpgradeCode");
  ASSERT_EQ(packageProperty(newer, L"UpgradeCode"), upgradeCode) << "one application";
  const std::wstring older = packageProperty(scope.msi, L"ProductCode");
  const std::wstring newerCode = packageProperty(newer, L"ProductCode");
  ASSERT_NE(older, newerCode) << "every build has a product code of its own";
  ASSERT_TRUE(productsOf(upgradeCode).empty()) << "installed before the test";

  temp::Tree logs(L"msilog");
  const std::wstring installed = scope.installDir + L"\\" + expected::brand().name + L".exe";
  ASSERT_EQ(msiexec(L"/i", scope.msi, logs / L"older.log"), 0u);
  const std::vector<unsigned char> olderBytes = e2e::readBytes(installed);
  ASSERT_EQ(msiexec(L"/i", newer, logs / L"newer.log"), 0u);
  EXPECT_EQ(productsOf(upgradeCode), std::vector<std::wstring>{newerCode});
  EXPECT_EQ(productInfo(newerCode, INSTALLPROPERTY_VERSIONSTRING), newerVersion);
  const std::vector<unsigned char> newerBytes = e2e::readBytes(installed);
  EXPECT_NE(newerBytes, olderBytes) << "the newer launcher replaced the older";

  EXPECT_EQ(msiexec(L"/i", scope.msi, logs / L"refused.log"),
            static_cast<DWORD>(ERROR_INSTALL_FAILURE))
      << "an older version is refused";
  EXPECT_EQ(productsOf(upgradeCode), std::vector<std::wstring>{newerCode});
  EXPECT_EQ(e2e::readBytes(installed), newerBytes) << "the refused one changed nothing";
  // What the refusal says (Wine's msiexec writes it to no log, so it is read from the package).
  EXPECT_EQ(packageQuery(scope.msi,
                         L"SELECT `Description` FROM `LaunchCondition` WHERE "
                         L"`Condition` = 'NOT WIX_DOWNGRADE_DETECTED'"),
            L"A newer version of " + expected::brand().displayName +
                L" is already installed; remove it first to install this older one.");

  EXPECT_EQ(msiexec(L"/x", newer, logs / L"remove.log"), 0u);
  EXPECT_TRUE(productsOf(upgradeCode).empty());
  EXPECT_FALSE(exists(installed));
}

// The choices made at the first install survive an upgrade and a repair that do not give
// them; an upgrade that does give one wins.
TEST(Package, NewerKeepsTheChoices) {
  const com::Scope apartment;
  ASSERT_TRUE(apartment.ok);
  const std::wstring newer = text::env(L"BRINDLEMOOR_NEWER_MSI");
  ASSERT_FALSE(newer.empty()) << "BRINDLEMOOR_NEWER_MSI names a newer build's package";
  const Scope scope = perUser();
  const std::wstring key = L"Software\\" + expected::brand().name + L"\\Installer";
  const RemoveAtEnd cleanup{{scope.msi, newer}};
  temp::Tree logs(L"msilog");
  const auto made = [&] {
    const Choices now = choicesMade(scope);
    return std::pair{now.desktop, now.startup};
  };
  ASSERT_EQ(msiexec(L"/i", scope.msi, logs / L"older.log", L"DESKTOP_SHORTCUT=1 START_AT_LOGIN=1"),
            0u);
  EXPECT_EQ(made(), std::pair(true, true));
  ASSERT_EQ(msiexec(L"/i", newer, logs / L"newer.log"), 0u);
  EXPECT_EQ(made(), std::pair(true, true)) << "an upgrade without the properties keeps them";
  // A repair of every file, registry value and shortcut, as Apps' "Repair" makes it
  // (Wine's msiexec takes no /f; msi.dll itself does).
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  ASSERT_EQ(MsiReinstallProductW(packageProperty(newer, L"ProductCode").c_str(),
                                 REINSTALLMODE_FILEREPLACE | REINSTALLMODE_MACHINEDATA |
                                     REINSTALLMODE_USERDATA | REINSTALLMODE_SHORTCUT |
                                     REINSTALLMODE_PACKAGE),
            static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(made(), std::pair(true, true)) << "a repair keeps them";
  ASSERT_EQ(msiexec(L"/x", newer, logs / L"remove.log"), 0u);
  EXPECT_EQ(made(), std::pair(false, false));

  ASSERT_EQ(
      msiexec(L"/i", scope.msi, logs / L"older-again.log", L"DESKTOP_SHORTCUT=1 START_AT_LOGIN=1"),
      0u);
  ASSERT_EQ(msiexec(L"/i", newer, logs / L"newer-without.log", L"DESKTOP_SHORTCUT=0"), 0u);
  EXPECT_EQ(made(), std::pair(false, true)) << "the one given wins, the other is kept";
  EXPECT_EQ(registryText(scope.registryRoot, key, L"DesktopShortcut"), L"0");
  ASSERT_EQ(msiexec(L"/x", newer, logs / L"remove-again.log"), 0u);
  EXPECT_EQ(made(), std::pair(false, false));
  EXPECT_FALSE(keyExists(scope.registryRoot, key));
}

}  // namespace
