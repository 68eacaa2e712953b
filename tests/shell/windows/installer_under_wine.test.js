// The Windows installer under Wine: a silent install, what it leaves on the
// computer, the installed program meeting a computer without the WebView2
// runtime (Wine has none), and a silent uninstall that leaves the user's
// files alone. Wine's netsh does nothing, so the firewall rule is checked in
// the installer script's own command lines.
//
// SORVIK_WINDOWS_BUILD names build-windows/; WINEPREFIX and DISPLAY are the
// caller's (tools/windows-test).
'use strict';
const { test, before } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const wine = '/usr/lib/wine/wine64';
const build = process.env.SORVIK_WINDOWS_BUILD;
const version = '0.1.0';
const script = path.join(__dirname, '../../../packaging/windows/sorvik.nsi');
const timeoutMs = 120_000;

const drive = () => path.join(process.env.WINEPREFIX, 'drive_c');
const installFolder = () => path.join(drive(), 'Program Files/Sorvik');
const shortcut = () => path.join(drive(), 'ProgramData/Microsoft/Windows/Start Menu/Programs/Sorvik.lnk');
const uninstallKey = 'HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.veltrane.sorvik';
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function runWine(args) {
  const child = spawn(wine, args, { env: { ...process.env, WINEDEBUG: '-all' }, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (part) => (output += part));
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  return new Promise((resolve) =>
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    }),
  );
}

// The uninstall entry's values, exported by Wine's regedit (UTF-16 text).
async function uninstallEntry() {
  const exported = path.join(drive(), 'uninstall-entry.reg');
  fs.rmSync(exported, { force: true });
  await runWine(['regedit', '/E', 'C:\\uninstall-entry.reg', uninstallKey]);
  if (!fs.existsSync(exported)) return null;
  const text = fs.readFileSync(exported).toString('utf16le');
  const values = {};
  for (const match of text.matchAll(/^"([^"]+)"=(.*)$/gm)) values[match[1]] = match[2].trim();
  return values;
}

// The user's own files, which no uninstall may touch.
function userFiles() {
  const users = path.join(drive(), 'users');
  const user = fs.readdirSync(users).find((name) => fs.existsSync(path.join(users, name, 'AppData/Roaming')));
  const home = path.join(users, user);
  return [
    path.join(home, 'AppData/Roaming/com.veltrane.sorvik/folder.txt'),
    path.join(home, 'Downloads/Sorvik/from the phone.jpg'),
  ];
}

before(() => {
  assert.ok(build, 'SORVIK_WINDOWS_BUILD names the Windows build folder');
});

test('the firewall rule: added for private networks on install, removed on uninstall', () => {
  const text = fs.readFileSync(script, 'utf8');
  const rule = text.match(/^!define FIREWALL_RULE '(.*)'$/m)[1];
  assert.strictEqual(rule, 'name="${PRODUCT}" program="$INSTDIR\\sorvik.exe"');
  const install = text.slice(text.indexOf('Section "Sorvik"'), text.indexOf('SectionEnd'));
  const uninstall = text.slice(text.indexOf('Section "Uninstall"'));
  const commands = (section) => [...section.matchAll(/nsExec::ExecToLog '([^']*)'/g)].map((match) => match[1]);
  assert.deepStrictEqual(commands(install), [
    'netsh advfirewall firewall delete rule ${FIREWALL_RULE}',
    'netsh advfirewall firewall add rule ${FIREWALL_RULE} dir=in action=allow enable=yes profile=private',
  ]);
  assert.deepStrictEqual(commands(uninstall), ['netsh advfirewall firewall delete rule ${FIREWALL_RULE}']);
});

test('sorvik.exe: a GUI program with its icon, version and manifest, needing only Windows\' own DLLs', () => {
  const { execFileSync } = require('node:child_process');
  const program = path.join(build, 'sorvik.exe');
  const headers = execFileSync('x86_64-w64-mingw32-objdump', ['-p', program], {
    encoding: 'utf8',
    maxBuffer: 256 * 1024 * 1024,
  });
  assert.match(headers, /^Subsystem\s+00000002\s+\(Windows GUI\)$/m);
  const imports = [...headers.matchAll(/DLL Name: (\S+)/g)].map((match) => match[1].toLowerCase()).sort();
  const system = ['bcrypt.dll', 'gdi32.dll', 'iphlpapi.dll', 'kernel32.dll', 'msvcrt.dll', 'ole32.dll', 'shell32.dll',
    'shlwapi.dll', 'user32.dll', 'ws2_32.dll'];
  assert.deepStrictEqual(imports.filter((name) => !system.includes(name)), [], 'nothing beyond the system DLLs');

  const resource = (type) => execFileSync('wrestool', ['-x', '--raw', `--type=${type}`, program]);
  const icons = execFileSync('wrestool', ['-l', '--type=3', program], { encoding: 'utf8' }).trim().split('\n');
  assert.strictEqual(icons.length, 7, 'icons from 16 to 256 pixels');
  const version = resource(16).toString('utf16le');
  for (const value of ['ProductName\0Sorvik', 'CompanyName\0veltrane', 'ProductVersion\x000.1.0', 'FileVersion\x000.1.0']) {
    assert.ok(version.replaceAll(/\0+/g, '\0').includes(value), value);
  }
  const manifest = resource(24).toString('utf8');
  assert.match(manifest, /<dpiAwareness[^>]*>PerMonitorV2</);
  assert.match(manifest, /<activeCodePage[^>]*>UTF-8</);
  assert.match(manifest, /name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"/);
  assert.match(manifest, /<supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"\/>/);
});

test('the zip holds the program, the loader and the licences', async () => {
  const archive = path.join(build, `sorvik-${version}-windows-x64.zip`);
  const { execFileSync } = require('node:child_process');
  const listing = execFileSync('unzip', ['-Z1', archive], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepStrictEqual(listing, ['WebView2-LICENSE.txt', 'WebView2Loader.dll', 'qr-license.txt', 'sorvik.exe']);
});

test('silent install, the missing runtime, and a silent uninstall that keeps the user files', async () => {
  const installer = path.join(build, `sorvik-${version}-setup.exe`);
  const installed = await runWine([installer, '/S']);
  assert.strictEqual(installed.code, 0);

  const files = ['sorvik.exe', 'WebView2Loader.dll', 'WebView2-LICENSE.txt', 'qr-license.txt', 'uninstall.exe'];
  for (const file of files) assert.ok(fs.existsSync(path.join(installFolder(), file)), file);
  assert.deepStrictEqual(
    fs.readFileSync(path.join(installFolder(), 'sorvik.exe')),
    fs.readFileSync(path.join(build, 'sorvik.exe')),
  );
  assert.ok(fs.existsSync(shortcut()), 'the Start-menu shortcut');

  const entry = await uninstallEntry();
  assert.ok(entry, 'the uninstall entry');
  assert.strictEqual(entry.DisplayName, '"Sorvik"');
  assert.strictEqual(entry.DisplayVersion, `"${version}"`);
  assert.strictEqual(entry.Publisher, '"veltrane"');
  assert.match(entry.DisplayIcon, /Program Files\\\\Sorvik\\\\sorvik\.exe,0/);
  assert.match(entry.UninstallString, /uninstall\.exe/);
  assert.match(entry.EstimatedSize, /^dword:0*[1-9a-f][0-9a-f]*$/);

  // The installed program, with the real loader and no runtime: the message
  // box names the runtime, and the program ends without a window.
  const started = runWine([path.join(installFolder(), 'sorvik.exe')]);
  const reader = path.join(build, 'tests/shell/windows/sorvik_window_reader.exe');
  const box = JSON.parse((await runWine([reader, 'dialog', '60', '&No'])).output.trim().split('\n').pop());
  assert.strictEqual(box.title, 'Sorvik');
  assert.match(box.texts.join('\n'), /Could not find the WebView2 Runtime\./);
  assert.notStrictEqual((await started).code, 0);

  for (const file of userFiles()) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, 'the user\'s');
  }
  const uninstalled = await runWine([path.join(installFolder(), 'uninstall.exe'), '/S']);
  assert.strictEqual(uninstalled.code, 0);
  // The uninstaller goes on in a copy of itself; wait for it to finish.
  for (let attempt = 0; attempt < 600 && fs.existsSync(installFolder()); ++attempt) await delay(100);
  assert.ok(!fs.existsSync(installFolder()), 'the program folder is gone');
  assert.ok(!fs.existsSync(shortcut()), 'the shortcut is gone');
  assert.strictEqual(await uninstallEntry(), null, 'the uninstall entry is gone');
  for (const file of userFiles()) assert.strictEqual(fs.readFileSync(file, 'utf8'), 'the user\'s', file);
});
