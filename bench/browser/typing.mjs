// Benchmark of typing in the calendar's event dialog (the calendar with the stand-in's events in
// the month view behind it) against typing in a bare <input> of an empty page, in one Chromium.
//
//   bench/browser/run typing [--runs N]
//
// Each run clears the field, types TEXT with the keyboard (no delay between keys) and waits until
// the field holds all of it. Runs of the two alternate; prints the medians and the ratio
// (dialog / bare input); goal: at most 2.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { apiHostArg, hostInvoke, launchBrowser, newPage, startServer, tempDir } from '../../tests/browser/lib/harness.mjs';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 9;
const TEXT = 'Call Mrs Okafor about the May instalment and confirm the new payment plan before the 25th';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const work = tempDir('quild-bench-typing-');
const stops = [];
try {
  const backend = await startServer('quild-dev-backend', ['--port', '0']);
  stops.push(() => backend.stop());
  const host = await startServer('quild-test-host', ['--data-dir', join(work, 'data'), '--backend', backend.url], {
    env: { XDG_DATA_HOME: join(work, 'xdg-data'), XDG_CONFIG_HOME: join(work, 'xdg-config'), XDG_CACHE_HOME: join(work, 'xdg-cache') },
  });
  stops.push(() => host.stop());
  for (const [cmd, args] of [
    ['login', { email: 'demo@quild.local', password: 'demo-password' }],
    ['unlock_database', { password: 'benchmark password' }],
    ['set_setup_completed', { completed: true }],
  ]) {
    const answer = await hostInvoke(host.url, cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  }
  const { browser, close } = await launchBrowser({ args: [apiHostArg(backend.url)] });
  stops.push(close);

  const dialog = await newPage(browser);
  await dialog.page.goto(`${host.url}/calendar`);
  await dialog.page.locator('.fc-event').first().waitFor();
  await dialog.page.getByRole('button', { name: 'Add Event' }).click();
  await dialog.page.locator('#event-title').waitFor();
  const bare = await newPage(browser);
  await bare.page.setContent('<!doctype html><input id="event-title">');

  const typed = async (page) => {
    await page.fill('#event-title', '');
    await page.focus('#event-title');
    const started = performance.now();
    await page.keyboard.type(TEXT);
    await page.waitForFunction((text) => document.querySelector('#event-title').value === text, TEXT);
    return performance.now() - started;
  };
  await typed(dialog.page);
  await typed(bare.page);
  const times = { dialog: [], bare: [] };
  for (let r = 0; r < RUNS; r += 1) {
    const order = r % 2 === 0 ? ['dialog', 'bare'] : ['bare', 'dialog'];
    for (const which of order) times[which].push(await typed(which === 'dialog' ? dialog.page : bare.page));
  }
  const dm = median(times.dialog);
  const bm = median(times.bare);
  const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
  console.log(`${TEXT.length} characters: dialog ${dm.toFixed(0)} ms, bare input ${bm.toFixed(0)} ms, ratio ${(dm / bm).toFixed(3)}`);
  console.log(`  (dialog runs ${fmt(times.dialog)} | bare runs ${fmt(times.bare)} ms)`);
  for (const session of [dialog, bare]) {
    if (session.pageErrors.length) throw new Error(`page errors: ${session.pageErrors.join('; ')}`);
  }
} finally {
  for (const stop of stops.reverse()) await stop().catch(() => {});
  rmSync(work, { recursive: true, force: true });
}
