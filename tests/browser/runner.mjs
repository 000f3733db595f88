// Runs the browser tests against the built test host and dev backend; prints one line per
// step and a final "N passed, M failed" line; exits non-zero when a step failed.
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, launchBrowser, missingCommands, servesPageShell, startServer, tempDir } from './lib/harness.mjs';
import { COMMANDS, mainRoad } from './main_road.test.mjs';

class SkipAll extends Error {}

const results = [];
const cleanups = [];
let exitCode = 0;

process.on('unhandledRejection', (e) => {
  console.log(`unhandled rejection: ${e?.stack ?? e}`);
  results.push({ title: 'unhandled rejection', status: 'failed', note: String(e) });
});

function summary() {
  const count = (s) => results.filter((r) => r.status === s).length;
  const skipped = results.filter((r) => r.status === 'skipped');
  if (skipped.length) {
    console.log(`${skipped.length} skipped:`);
    for (const r of skipped) console.log(`  ${r.title}: ${r.note}`);
  }
  console.log(`${count('passed')} passed, ${count('failed')} failed`);
}

try {
  const programs = ['quild-dev-backend', 'quild-test-host'];
  const absent = programs.filter((p) => !existsSync(join(BIN, p)));
  if (absent.length) {
    console.log(`browser tests not run: missing programs ${absent.join(', ')} in build/bin`);
    results.push({ title: 'browser tests', status: 'skipped', note: `missing programs: ${absent.join(', ')}` });
  } else {
    const backend = await startServer('quild-dev-backend', ['--port', '0']);
    cleanups.push(() => backend.stop());
    // A host keeps per-run files (settings, database) in its data directory; the XDG
    // variables keep everything else it or its libraries write inside the temp tree too.
    const newDataDir = () => {
      const dir = tempDir('quild-data-');
      cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
      return dir;
    };
    const startHostOn = (dir) =>
      startServer('quild-test-host', ['--data-dir', dir, '--backend', backend.url], {
        env: {
          XDG_DATA_HOME: join(dir, 'xdg-data'),
          XDG_CONFIG_HOME: join(dir, 'xdg-config'),
          XDG_CACHE_HOME: join(dir, 'xdg-cache'),
        },
      });
    const dataDir = newDataDir();
    const startHost = () => startHostOn(dataDir);
    let host = await startHost();
    cleanups.push(() => host.stop());

    if (!(await servesPageShell(host.url))) {
      console.log('browser tests not run: the test host does not serve the front end (GET /index.html)');
      results.push({ title: 'browser tests', status: 'skipped', note: 'the test host does not serve the front end' });
      throw new SkipAll();
    }
    const missing = await missingCommands(host.url, COMMANDS);
    if (missing.length) console.log(`native commands not found: ${missing.join(', ')}`);

    const { browser, close } = await launchBrowser();
    cleanups.push(close);
    results.push(
      ...(await mainRoad({
        browser,
        host: () => host,
        restartHost: async () => {
          await host.stop();
          host = await startHost();
        },
        // Another device: a host of its own on a fresh data directory, against the same backend.
        startOtherHost: async () => {
          const other = await startHostOn(newDataDir());
          cleanups.push(() => other.stop());
          return other;
        },
        missing,
      })),
    );
  }
} catch (e) {
  if (!(e instanceof SkipAll)) {
    console.log(`browser tests aborted: ${e?.stack ?? e}`);
    results.push({ title: 'browser test set-up', status: 'failed', note: String(e) });
  }
} finally {
  for (const cleanup of cleanups.reverse()) {
    try {
      await cleanup();
    } catch (e) {
      console.log(`cleanup failed: ${e}`);
    }
  }
}

if (results.some((r) => r.status === 'failed')) exitCode = 1;
summary();
process.exit(exitCode);
