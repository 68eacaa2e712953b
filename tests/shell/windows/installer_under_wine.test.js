// The Windows installer under Wine: a silent install, what it leaves on the
// computer, the installed program meeting a computer without the WebView2
// runtime (Wine has none), and a silent uninstall that leaves the user's
// files alone; a reinstall into the folder of the last install; setup and
// uninstall meeting a running Sorvik. Wine's netsh does nothing, so the
// firewall rules are checked in the installer script's own command lines.
//
// SORVIK_WINDOWS_BUILD names build-windows/; WINEPREFIX and DISPLAY are the
// caller's (tools/windows-test).
'use strict';
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const wine = '/usr/lib/wine/wine64';
const build = process.env.SORVIK_WINDOWS_BUILD;
const version = '0.1.0';
const script = path.join(__dirname, '../../../packaging/windows/sorvik.nsi');
const timeoutMs = 120_000;

const drive = () => path.join(process.env.WINEPREFIX, 'drive_c');
const installFolder = () => path.join(drive(), 'Program Files/Sorvik');
const shortcut = () => path.join(drive(), 'ProgramData/Microsoft/Windows/Start Menu/Programs/Sorvik.lnk');
// Explorer's "Send to" entries for Sorvik, in whichever user's SendTo folder.
const sendToEntries = () => {
  const users = path.join(drive(), 'users');
  return fs
    .readdirSync(users)
    .map((user) => path.join(users, user, 'AppData/Roaming/Microsoft/Windows/SendTo/Sorvik.lnk'))
    .filter((file) => fs.existsSync(file));
};
const uninstallKey = 'HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.veltrane.sorvik';
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function runWine(args, env = {}) {
  const child = spawn(wine, args, {
    env: { ...process.env, WINEDEBUG: '-all', ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  child.stdout.on('data', (part) => (output += part));
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const exited = new Promise((resolve) =>
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    }),
  );
  exited.child = child;
  return exited;
}

const installer = () => path.join(build, `sorvik-${version}-setup.exe`);
const windowReader = () => path.join(build, 'tests/shell/windows/sorvik_window_reader.exe');
const windowsPath = (linuxPath) => 'C:\\' + path.relative(drive(), linuxPath).replaceAll('/', '\\');

// A folder for setup's /D= or the uninstaller's _?=, which must end the
// command line unquoted: as arguments split at its spaces, which Wine joins
// with spaces again, rather than one argument Wine would put in quotes.
const folderArguments = (option, folder) => `${option}${windowsPath(folder)}`.split(' ');

// The uninstaller in place (_?=), not in the copy of itself it would start:
// its own status is then the one seen, and it is over when it exits.
const uninstallInPlace = (folder) =>
  runWine([path.join(folder, 'uninstall.exe'), '/S', ...folderArguments('_?=', folder)]);

// The one message box a program under the prefix shows, read, and answered
// when `button` is given.
async function readDialog(button) {
  const args = [windowReader(), 'dialog', '60', ...(button ? [button] : [])];
  return JSON.parse((await runWine(args)).output.trim().split('\n').pop());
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

// The script's netsh command lines with its defines put in, as netsh gets
// them, for the install and the uninstall sections.
function firewallCommands() {
  const text = fs.readFileSync(script, 'utf8');
  const defines = new Map(
    [...text.matchAll(/^!define (\w+) (?:"([^"]*)"|'([^']*)')$/gm)].map((match) => [match[1], match[2] ?? match[3]]),
  );
  const expand = (line) => {
    for (let depth = 0; depth < 5 && /\$\{\w+\}/.test(line); ++depth) {
      line = line.replaceAll(/\$\{(\w+)\}/g, (whole, name) => defines.get(name) ?? whole);
    }
    return line.replaceAll('$INSTDIR', 'C:\\Program Files\\Sorvik');
  };
  const commands = (section) => [...section.matchAll(/nsExec::ExecToLog '([^']*)'/g)].map((match) => expand(match[1]));
  return {
    install: commands(text.slice(text.indexOf('Section "Sorvik"'), text.indexOf('SectionEnd'))),
    uninstall: commands(text.slice(text.indexOf('Section "Uninstall"'))),
  };
}

// A netsh argument list (`name="A b" program=C:\x.exe`) as a map, keys in
// lower case.
function netshArguments(text) {
  return new Map(
    [...text.matchAll(/(\w+)=("[^"]*"|\S+)/g)].map((match) => [
      match[1].toLowerCase(),
      match[2].replace(/^"(.*)"$/, '$1'),
    ]),
  );
}

// The rules a `delete rule` command removes: those matching every condition
// given, name=all matching any name. Comparisons ignore case, as Windows does.
function deletedBy(command, rules) {
  const conditions = netshArguments(command.replace(/^netsh advfirewall firewall delete rule /, ''));
  for (const key of conditions.keys()) {
    assert.ok(['name', 'program'].includes(key), `a condition this check knows: ${key}`);
  }
  const same = (a, b) => a.toLowerCase() === b.toLowerCase();
  return rules.filter(
    (rule) =>
      (!conditions.has('name') || same(conditions.get('name'), 'all') || same(conditions.get('name'), rule.name)) &&
      (!conditions.has('program') || same(conditions.get('program'), rule.program)),
  );
}

test('the firewall: a rule for private and domain networks, and uninstall removes every rule for the program', () => {
  const program = 'C:\\Program Files\\Sorvik\\sorvik.exe';
  // Windows names the rules it adds at its firewall prompt after the
  // program's description, one for TCP and one for UDP.
  const versionText = execFileSync('wrestool', ['-x', '--raw', '--type=16', path.join(build, 'sorvik.exe')])
    .toString('utf16le')
    .replaceAll(/\0+/g, '\0');
  const description = versionText.match(/FileDescription\0([^\0]+)/)[1];
  const rules = [
    { name: 'Sorvik', program, what: 'the rule setup adds' },
    { name: description, program, protocol: 'TCP', what: 'the prompt\'s TCP rule' },
    { name: description, program, protocol: 'UDP', what: 'the prompt\'s UDP rule' },
    { name: 'sorvik.exe', program: program.toUpperCase(), what: 'a rule named after the file, path in other case' },
  ];
  const others = [
    { name: 'Sorvik', program: 'C:\\Tools\\other.exe', what: 'another program\'s rule of the same name' },
    { name: description, program: 'C:\\Users\\me\\Downloads\\sorvik.exe', what: 'a copy run from elsewhere' },
  ];
  const { install, uninstall } = firewallCommands();

  const removed = new Set(uninstall.flatMap((command) => deletedBy(command, [...rules, ...others])));
  for (const rule of rules) assert.ok(removed.has(rule), `uninstall removes ${rule.what}`);
  for (const rule of others) assert.ok(!removed.has(rule), `uninstall keeps ${rule.what}`);

  const adds = install.filter((command) => command.startsWith('netsh advfirewall firewall add rule '));
  assert.strictEqual(adds.length, 1, 'one rule added');
  const added = netshArguments(adds[0]);
  assert.deepStrictEqual(
    { name: added.get('name'), program: added.get('program'), dir: added.get('dir'), action: added.get('action') },
    { name: 'Sorvik', program, dir: 'in', action: 'allow' },
  );
  // Office laptops are on Domain networks, where a standard user cannot
  // answer the prompt; public networks stay closed.
  assert.deepStrictEqual(added.get('profile').split(',').sort(), ['domain', 'private']);
  // Before adding, setup removes only its own earlier rule: the user's
  // answers to the prompt, a block among them, stay.
  const replaced = install
    .filter((command) => command.includes(' delete rule '))
    .flatMap((command) => deletedBy(command, rules));
  assert.deepStrictEqual(replaced.map((rule) => rule.what), ['the rule setup adds']);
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
  const installed = await runWine([installer(), '/S']);
  assert.strictEqual(installed.code, 0);

  const files = ['sorvik.exe', 'WebView2Loader.dll', 'WebView2-LICENSE.txt', 'qr-license.txt', 'uninstall.exe'];
  for (const file of files) assert.ok(fs.existsSync(path.join(installFolder(), file)), file);
  assert.deepStrictEqual(
    fs.readFileSync(path.join(installFolder(), 'sorvik.exe')),
    fs.readFileSync(path.join(build, 'sorvik.exe')),
  );
  assert.ok(fs.existsSync(shortcut()), 'the Start-menu shortcut');
  assert.strictEqual(sendToEntries().length, 1, 'the "Send to" entry');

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
  const box = await readDialog('&No');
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
  assert.deepStrictEqual(sendToEntries(), [], 'the "Send to" entry is gone');
  assert.strictEqual(await uninstallEntry(), null, 'the uninstall entry is gone');
  for (const file of userFiles()) assert.strictEqual(fs.readFileSync(file, 'utf8'), 'the user\'s', file);
});

test('a reinstall replaces the program in the folder of the last install', async () => {
  const chosen = path.join(drive(), 'Sorvik Tools/Sorvik');
  assert.strictEqual((await runWine([installer(), '/S', ...folderArguments('/D=', chosen)])).code, 0);
  assert.ok(fs.existsSync(path.join(chosen, 'sorvik.exe')), 'installed where chosen');
  fs.rmSync(path.join(chosen, 'qr-license.txt'));

  assert.strictEqual((await runWine([installer(), '/S'])).code, 0);
  assert.ok(!fs.existsSync(installFolder()), 'no second copy in Program Files');
  assert.ok(fs.existsSync(path.join(chosen, 'qr-license.txt')), 'the program replaced where it was');
  assert.match((await uninstallEntry()).InstallLocation, /Sorvik Tools\\\\Sorvik"$/);

  assert.strictEqual((await uninstallInPlace(chosen)).code, 0);
  assert.ok(!fs.existsSync(path.join(chosen, 'sorvik.exe')), 'uninstalled');
  assert.strictEqual(await uninstallEntry(), null);
});

describe('a running Sorvik', () => {
  const refused = 2;

  before(async () => {
    assert.strictEqual((await runWine([installer(), '/S'])).code, 0);
  });

  after(async () => {
    if (fs.existsSync(path.join(installFolder(), 'uninstall.exe'))) await uninstallInPlace(installFolder());
  });

  // Sorvik at its runtime message box: it holds its single-instance guard
  // but has no window to be asked to close, like a program that will not
  // go. Silent setup and uninstall give up in bounded time and change
  // nothing.
  test('that will not close: silent setup and uninstall refuse, and change nothing', async () => {
    const started = runWine([path.join(installFolder(), 'sorvik.exe')]);
    let exited = false;
    started.then(() => (exited = true));
    try {
      await refusedWhileRunning(started);
    } finally {
      // Never leave a copy holding the guard against the tests after this.
      if (!exited) started.child.kill('SIGKILL');
      await started;
    }
  });

  async function refusedWhileRunning(started) {
    // The box is up once the guard is held: the reader sees it, and leaves it.
    assert.strictEqual((await readDialog()).title, 'Sorvik');
    const marker = path.join(installFolder(), 'qr-license.txt');
    fs.rmSync(marker);

    const beganAt = Date.now();
    assert.strictEqual((await runWine([installer(), '/S'])).code, refused, 'setup refuses');
    assert.ok(!fs.existsSync(marker), 'setup wrote nothing');
    assert.strictEqual((await uninstallInPlace(installFolder())).code, refused, 'uninstall refuses');
    for (const file of ['sorvik.exe', 'WebView2Loader.dll', 'uninstall.exe']) {
      assert.ok(fs.existsSync(path.join(installFolder(), file)), `uninstall left ${file}`);
    }
    assert.ok(await uninstallEntry(), 'uninstall left its entry');
    console.log(`setup and uninstall gave up after ${((Date.now() - beganAt) / 1000).toFixed(1)} s together`);

    assert.strictEqual((await readDialog('&No')).title, 'Sorvik');
    await started;
    assert.strictEqual((await runWine([installer(), '/S'])).code, 0, 'setup goes on once Sorvik has ended');
    assert.ok(fs.existsSync(marker), 'setup wrote the files');
  }

  // Sorvik with its window, through the stand-in runtime: setup asks, and
  // Cancel leaves it running; silent setup closes it and replaces it.
  test('with its window: setup asks before closing it, and /S closes it', async () => {
    const standIn = path.join(build, 'tests/shell/windows/stand-in/WebView2Loader.dll');
    fs.copyFileSync(standIn, path.join(installFolder(), 'WebView2Loader.dll'));
    const server = net.createServer();
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const connected = new Promise((resolve) => server.once('connection', resolve));
    const started = runWine([path.join(installFolder(), 'sorvik.exe')], {
      SORVIK_STAND_IN_PORT: String(server.address().port),
    });
    let exited = false;
    started.then(() => (exited = true));
    try {
      const socket = await Promise.race([connected, started.then(() => assert.fail('Sorvik ended at start'))]);
      // The window exists once the page is navigated to.
      await new Promise((resolve) => {
        let lines = '';
        socket.on('data', (part) => {
          lines += part;
          if (lines.includes('"navigate"')) resolve();
        });
      });

      const asked = runWine([installer()]);
      const box = await readDialog('Cancel');
      assert.match(box.texts.join('\n'), /Sorvik is running\. Setup closes it first/);
      assert.strictEqual((await asked).code, refused);
      await delay(1000);
      assert.ok(!exited, 'Cancel left Sorvik running');

      assert.strictEqual((await runWine([installer(), '/S'])).code, 0);
      assert.ok(exited, 'setup closed Sorvik before replacing it');
      assert.deepStrictEqual(
        fs.readFileSync(path.join(installFolder(), 'WebView2Loader.dll')),
        fs.readFileSync(path.join(build, 'WebView2Loader.dll')),
        'the loader replaced',
      );
    } finally {
      server.close();
      // Never leave a copy holding the guard against the tests after this.
      if (!exited) {
        started.child.kill('SIGKILL');
        await started;
      }
    }
  });
});
