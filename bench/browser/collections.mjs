// Browser benchmark of the Collections list at agency scale (run by bench/browser/run).
//
// For each size (default 10,000 and 50,000 debtors, seeded through bulk_insert_debtors) it
// measures, in the real front end in Chromium against the real native side (quild-test-host):
//   open:   from a click on the side bar's "Collections" until the last row of the first
//           screenful is painted, against one bare get_debtors call through the same bridge
//           (the page's fetch + JSON parse);
//   search: from one keystroke in the search box until the filtered list is painted, against
//           one bare search_debtors call with the same text.
// "Painted" is the first task after the next animation frame once the rows are in the page.
// Each figure is the median of RUNS runs, measured and baseline runs alternating; the ratios
// are median over median (goal: at most 1.5 each).
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, newPage, startServer, tempDir, hostInvoke } from '../../tests/browser/lib/harness.mjs';

const SIZES = process.argv.slice(2).map(Number).filter((n) => n > 0);
const RUNS = Number(process.env.QUILD_BENCH_RUNS ?? 9);
const BATCH = 10_000;
const QUERY = 'q'; // only the marked debtors (one in a hundred) have a q anywhere in their texts

const NAMES = ['Ann', 'Bo', 'Cy', 'Dee', 'Eve', 'Finn', 'Gus', 'Hal', 'Ida', 'Jo'];
const SURNAMES = ['Adams', 'Baker', 'Clark', 'Davis', 'Evans', 'Foster', 'Green', 'Hill', 'Irwin', 'Jones'];

function debtor(i) {
  const surname = i % 100 === 0 ? `Quinlan${i}` : `${SURNAMES[i % 10]}${i}`;
  return {
    name: NAMES[(i * 7) % 10],
    surname,
    email: `user${i}@agency.example`,
    phone: `+63 2 ${String(1000000 + i)}`,
    data: { address: { city: 'Cebu', street: `${i} Mango Avenue` }, contacts: { phone1: `0917${i}` } },
  };
}

async function call(host, cmd, args) {
  const answer = await hostInvoke(host.url, cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.value;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page: resolves after the frame following the moment `ready()` holds has been painted.
const PAINTED = `
  // Resolves after the frame in which \`ready()\` first holds has been painted: the check runs
  // after every change of the page (so no frame passes unnoticed), then waits for the next
  // animation frame and the task after it.
  window.__afterPaint = (ready) => new Promise((resolve) => {
    const painted = () => requestAnimationFrame(() => setTimeout(resolve, 0));
    if (ready()) { painted(); return; }
    const observer = new MutationObserver(() => {
      if (!ready()) return;
      observer.disconnect();
      painted();
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
  });
  // The table fills the visible part of its scroller: the last row of the first screenful is in.
  window.__screenfulShown = (expectFirstId) => {
    const scroller = document.querySelector('[data-testid="debtor-scroller"]');
    const rows = scroller ? scroller.querySelectorAll('[data-testid="debtor-row"]') : [];
    if (!rows.length) return false;
    if (expectFirstId && !rows[0].querySelector('a').getAttribute('href').endsWith(expectFirstId)) return false;
    const last = rows[rows.length - 1].getBoundingClientRect();
    const box = scroller.getBoundingClientRect();
    return last.bottom >= box.bottom || scroller.scrollHeight <= scroller.clientHeight + 1;
  };
  window.__bare = async (cmd, args) => {
    const t0 = performance.now();
    const value = await window.webkit.messageHandlers.invoke.postMessage({ cmd, args });
    return { ms: performance.now() - t0, count: value.length, first: value[0]?.id ?? null };
  };
`;

async function measureSize(browser, host, size) {
  const { page, context } = await newPage(browser, { locale: 'en-US', timezoneId: 'UTC' });
  await context.addInitScript(PAINTED);
  await page.goto(`${host.url}/dashboard`);
  await page.getByRole('link', { name: 'Collections' }).waitFor();
  const open = [];
  const openBare = [];
  const search = [];
  const searchBare = [];
  let expected = null;
  for (let run = 0; run < RUNS; run += 1) {
    // Open the list from another page.
    await page.getByRole('link', { name: 'Dashboard' }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="debtor-scroller"]'));
    open.push(
      await page.evaluate(async () => {
        const t0 = performance.now();
        document.querySelector('nav a[href="/collections"]').click();
        await window.__afterPaint(() => window.__screenfulShown(null));
        return performance.now() - t0;
      }),
    );
    const bare = await page.evaluate(() => window.__bare('get_debtors', {}));
    if (bare.count !== size) throw new Error(`get_debtors answered ${bare.count} debtors, not ${size}`);
    openBare.push(bare.ms);

    // One keystroke in the (empty) search box, from the full list to the filtered one.
    const bareSearch = await page.evaluate((q) => window.__bare('search_debtors', { query: q }), QUERY);
    searchBare.push(bareSearch.ms);
    expected ??= bareSearch;
    search.push(
      await page.evaluate(async ({ q, first }) => {
        const box = document.querySelector('input[placeholder^="Search by name"]');
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const t0 = performance.now();
        setValue.call(box, q);
        box.dispatchEvent(new Event('input', { bubbles: true }));
        await window.__afterPaint(() => window.__screenfulShown(first));
        return performance.now() - t0;
      }, { q: QUERY, first: expected.first }),
    );
  }
  const rows = await page.locator('[data-testid="debtor-row"]').count();
  await context.close();
  return { open, openBare, search, searchBare, matches: expected.count, renderedRows: rows };
}

const f = (ms) => ms.toFixed(1);

async function main() {
  const sizes = SIZES.length ? SIZES : [10_000, 50_000];
  const cleanups = [];
  try {
    const backend = await startServer('quild-dev-backend', ['--port', '0']);
    cleanups.push(() => backend.stop());
    const { browser, close } = await launchBrowser();
    cleanups.push(close);
    console.log(`collections list benchmark: ${RUNS} runs per figure, medians in ms`);
    for (const size of sizes) {
      const dir = tempDir('quild-bench-');
      cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
      const host = await startServer('quild-test-host', ['--data-dir', dir, '--backend', backend.url], {
        env: { XDG_DATA_HOME: join(dir, 'xdg-data'), XDG_CONFIG_HOME: join(dir, 'xdg-config'), XDG_CACHE_HOME: join(dir, 'xdg-cache') },
      });
      cleanups.push(() => host.stop());
      await call(host, 'login', { email: 'demo@quild.local', password: 'demo-password' });
      await call(host, 'unlock_database', { password: 'bench local password' });
      await call(host, 'set_setup_completed', { completed: true });
      for (let start = 0; start < size; start += BATCH) {
        const inputs = [];
        for (let i = start; i < Math.min(size, start + BATCH); i += 1) inputs.push(debtor(i));
        await call(host, 'bulk_insert_debtors', { inputs });
      }
      const r = await measureSize(browser, host, size);
      const openRatio = median(r.open) / median(r.openBare);
      const searchRatio = median(r.search) / median(r.searchBare);
      console.log(
        `${size} debtors: open ${f(median(r.open))} ms vs get_debtors ${f(median(r.openBare))} ms, ratio ${openRatio.toFixed(2)}; ` +
          `search "${QUERY}" (${r.matches} matches) ${f(median(r.search))} ms vs search_debtors ${f(median(r.searchBare))} ms, ratio ${searchRatio.toFixed(2)}; ` +
          `${r.renderedRows} rows rendered`,
      );
      console.log(`  raw open ${r.open.map(f).join(' ')} | get_debtors ${r.openBare.map(f).join(' ')}`);
      console.log(`  raw search ${r.search.map(f).join(' ')} | search_debtors ${r.searchBare.map(f).join(' ')}`);
      await host.stop();
    }
  } finally {
    for (const cleanup of cleanups.reverse()) await Promise.resolve().then(cleanup).catch(() => {});
  }
}

await main();
