// Benchmark of the CSV import through the page: from the click on "Upload File" until the success
// box shows, against the bare bulk_insert_debtors call with the same inputs through the same
// bridge (the page's invoke to the test host), interleaved in one run on one database.
//
//   bench/browser/run import [--quick] [--runs N]
//
// Prints one line per size with the medians and the ratio (page / bare call); goal: at most 1.5.
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  BIN,
  hostInvoke,
  launchBrowser,
  newPage,
  servesPageShell,
  startServer,
  tempDir,
} from '../../tests/browser/lib/harness.mjs';
import { readCsv } from '../../web/screens/data-upload/csvReader.js';

const quick = process.argv.includes('--quick');
const runsArg = process.argv.indexOf('--runs');
const SIZES = quick ? [[500, 2]] : [
  [10_000, 7],
  [100_000, 3],
];

// Semicolon-separated (the reader takes no quotes), so amounts keep their thousands separator.
const amountText = (i) => `$${(i % 5000) + 1},${String(i % 1000).padStart(3, '0')}.50`;
const amountValue = (i) => ((i % 5000) + 1) * 1000 + (i % 1000) + 0.5;

function csvOf(n) {
  const lines = ['First Name;Last Name;Email;Phone;Address;Total Debt'];
  for (let i = 0; i < n; i += 1) {
    lines.push(`Name${i};Surname${i};debtor${i}@example.org;+1 555 ${String(i).padStart(7, '0')};${i} Main Street;${amountText(i)}`);
  }
  return `${lines.join('\r\n')}\r\n`;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const work = tempDir('quild-bench-import-');
const stops = [];
try {
  const backend = await startServer('quild-dev-backend', ['--port', '0']);
  stops.push(() => backend.stop());
  const dataDir = join(work, 'data');
  const host = await startServer('quild-test-host', ['--data-dir', dataDir, '--backend', backend.url], {
    env: { XDG_DATA_HOME: join(work, 'xdg-data'), XDG_CONFIG_HOME: join(work, 'xdg-config'), XDG_CACHE_HOME: join(work, 'xdg-cache') },
  });
  stops.push(() => host.stop());
  if (!(await servesPageShell(host.url))) throw new Error(`the test host in ${BIN} does not serve the front end`);

  const call = async (cmd, args = {}) => {
    const answer = await hostInvoke(host.url, cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  await call('login', { email: 'demo@quild.local', password: 'demo-password' });
  await call('unlock_database', { password: 'benchmark password' });
  await call('set_setup_completed', { completed: true });

  const { browser, close } = await launchBrowser();
  stops.push(close);
  const { page, pageErrors } = await newPage(browser);
  page.setDefaultTimeout(600_000);
  await page.goto(`${host.url}/upload`);
  await page.getByRole('button', { name: 'Upload File' }).waitFor();

  console.log('size      page median   bare median   ratio   (page runs | bare runs, ms)');
  for (const [n, defaultRuns] of SIZES) {
    const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : defaultRuns;
    const file = join(work, `debtors-${n}.csv`);
    const text = csvOf(n);
    writeFileSync(file, text);
    // The argument objects the page's bulk insert sends for these records.
    const inputs = readCsv(text).rows.map((r) => ({ name: r.name, surname: r.surname, email: r.email ?? null, phone: r.phone ?? null, data: r.data }));
    if (inputs.length !== n) throw new Error(`the reader gave ${inputs.length} records for ${n} lines`);
    const wrong = inputs.findIndex((r, i) => r.data.totalDebt !== amountValue(i));
    if (wrong >= 0) throw new Error(`the reader read ${amountText(wrong)} as ${inputs[wrong].data.totalDebt}`);
    await page.evaluate((list) => {
      window.__benchInputs = list;
    }, inputs);

    const pageTimes = [];
    const bareTimes = [];
    const pageRun = async () => {
      await page.getByTestId('file-chooser').setInputFiles(file);
      const success = page.getByText(`✅ Imported ${n} debtor(s) into the local database. (${n} records processed)`);
      const started = performance.now();
      await page.getByRole('button', { name: 'Upload File' }).click();
      await success.waitFor();
      pageTimes.push(performance.now() - started);
    };
    const bareRun = async () => {
      const started = performance.now();
      const count = await page.evaluate(async () => {
        const stored = await window.webkit.messageHandlers.invoke.postMessage({
          cmd: 'bulk_insert_debtors',
          args: { inputs: window.__benchInputs },
        });
        return stored.length;
      });
      bareTimes.push(performance.now() - started);
      if (count !== n) throw new Error(`the bare call stored ${count} of ${n}`);
    };
    // One warm-up of each, then alternating order so a database that grows affects both alike.
    await pageRun();
    await bareRun();
    pageTimes.length = 0;
    bareTimes.length = 0;
    for (let r = 0; r < runs; r += 1) {
      if (r % 2 === 0) {
        await pageRun();
        await bareRun();
      } else {
        await bareRun();
        await pageRun();
      }
    }
    const pm = median(pageTimes);
    const bm = median(bareTimes);
    const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
    console.log(
      `${String(n).padEnd(9)} ${pm.toFixed(0).padStart(8)} ms   ${bm.toFixed(0).padStart(8)} ms   ${(pm / bm).toFixed(3)}   (${fmt(pageTimes)} | ${fmt(bareTimes)})`,
    );
  }
  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join('; ')}`);
} finally {
  for (const stop of stops.reverse()) await stop().catch(() => {});
  rmSync(work, { recursive: true, force: true });
}
