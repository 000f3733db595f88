// Runs every browser test module against the built test host and dev backend.
//
// Test modules: every tests/browser/*.test.mjs is found and run, in name order (give module names
// as arguments to run only those). A module's default export is
//
//     export default async function (ctx) { ...; return results; }
//
// answering an array of {title, status: 'passed' | 'failed', note?}; `Road` (lib/harness.mjs)
// collects such results step by step. What ctx offers (everything it starts is stopped, and every
// directory it makes is removed, when the module's function has returned or thrown):
//   ctx.launchBrowser({args})   Debian's Chromium via playwright-core (extra command-line args)
//   ctx.startBackend(args)      a quild-dev-backend on a free loopback port: {url, stop, output}
//   ctx.newDataDir()            a fresh data directory whose settings give the sync engine a free
//                               port, so hosts of parallel runs never meet on the default port
//   ctx.startHost(dir, backend, {env, args})  a quild-test-host on that directory: {url, stop, output}
//   ctx.expectServed(host)      fails unless the host serves the built front end
//   ctx.tempDir(prefix)         a scratch directory
//   ctx.onCleanup(fn)           runs fn at the module's end
//
// Nothing is skipped: a missing program, an unserved front end or a module that throws is a
// failure, and a run in which nothing passed fails. Prints one line per step and a closing
// "N passed, M failed" line; exits non-zero when anything failed.
import { existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, freePort, launchBrowser, servesPageShell, startServer, tempDir } from './lib/harness.mjs';

const HERE = new URL('.', import.meta.url).pathname;
const results = [];

process.on('unhandledRejection', (e) => {
  console.log(`unhandled rejection: ${e?.stack ?? e}`);
  results.push({ title: 'unhandled rejection', status: 'failed', note: String(e) });
});


function makeContext(cleanups) {
  const scratch = (prefix) => {
    const dir = tempDir(prefix);
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    return dir;
  };
  return {
    async launchBrowser(options) {
      const { browser, close } = await launchBrowser(options);
      cleanups.push(close);
      return browser;
    },
    async startBackend(args = []) {
      const backend = await startServer('quild-dev-backend', ['--port', '0', ...args]);
      cleanups.push(() => backend.stop());
      return backend;
    },
    newDataDir() {
      const dir = scratch('quild-data-');
      return dir;
    },
    async startHost(dir, backend, { env = {}, args = [] } = {}) {
      // The sync engine starts at unlock on the stored port (else the default one): every data
      // directory gets a free port of its own before its first start.
      const settings = join(dir, 'settings.dat');
      if (!existsSync(settings)) writeFileSync(settings, JSON.stringify({ listen_port: await freePort() }), { mode: 0o600 });
      // The XDG variables keep everything the host or its libraries write inside the temp tree.
      const host = await startServer('quild-test-host', ['--data-dir', dir, '--backend', backend.url, ...args], {
        env: {
          XDG_DATA_HOME: join(dir, 'xdg-data'),
          XDG_CONFIG_HOME: join(dir, 'xdg-config'),
          XDG_CACHE_HOME: join(dir, 'xdg-cache'),
          ...env,
        },
      });
      cleanups.push(() => host.stop());
      return host;
    },
    async expectServed(host) {
      if (!(await servesPageShell(host.url))) {
        throw new Error('the test host does not serve the built front end (GET /index.html): build web/ before the native programs');
      }
    },
    tempDir: scratch,
    onCleanup(fn) {
      cleanups.push(fn);
    },
  };
}

async function runModule(file) {
  const cleanups = [];
  try {
    const module = await import(join(HERE, file));
    if (typeof module.default !== 'function') throw new Error(`${file} has no default export function(ctx)`);
    console.log(`${file}:`);
    const found = await module.default(makeContext(cleanups));
    if (!Array.isArray(found) || found.length === 0) throw new Error(`${file} answered no results`);
    results.push(...found);
  } catch (e) {
    console.log(`  FAIL ${file}: ${e?.stack ?? e}`);
    results.push({ title: file, status: 'failed', note: String(e) });
  } finally {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch (e) {
        console.log(`cleanup failed: ${e}`);
      }
    }
  }
}

const wanted = process.argv.slice(2);
const modules = readdirSync(HERE)
  .filter((name) => name.endsWith('.test.mjs'))
  .filter((name) => wanted.length === 0 || wanted.some((w) => name === w || name === `${w}.test.mjs`))
  .sort();
const absent = ['quild-dev-backend', 'quild-test-host'].filter((p) => !existsSync(join(BIN, p)));
if (absent.length) {
  results.push({ title: 'browser tests', status: 'failed', note: `missing programs in ${BIN}: ${absent.join(', ')}` });
  console.log(`FAIL missing programs in ${BIN}: ${absent.join(', ')}`);
} else if (modules.length === 0) {
  results.push({ title: 'browser tests', status: 'failed', note: `no test module matches ${wanted.join(' ')}` });
  console.log('FAIL no browser test module found');
} else {
  for (const file of modules) await runModule(file);
}

const passed = results.filter((r) => r.status === 'passed').length;
if (passed === 0) results.push({ title: 'browser tests', status: 'failed', note: 'nothing passed' });
const failed = results.length - passed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
