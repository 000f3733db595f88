// Test harness: starts the loopback dev backend and the test host, drives Debian's Chromium
// through playwright-core, and runs named steps in order with pass/fail bookkeeping.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const ROOT = new URL('../../../', import.meta.url).pathname;
export const BIN = process.env.QUILD_TEST_BIN_DIR ?? join(ROOT, 'build/bin');
export const ARTIFACTS = join(ROOT, 'build/browser-artifacts');

const STARTUP_TIMEOUT_MS = 60_000;

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

/** Starts a program that prints "listening <url>" once ready; answers {url, stop}. */
export function startServer(program, args, { env = {}, name = program } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(BIN, program), args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...env },
    });
    let out = '';
    let err = '';
    let settled = false;
    const timer = setTimeout(() => {
      if (settled) return;
      settled = true;
      child.kill('SIGKILL');
      reject(new Error(`${name} did not report "listening" within ${STARTUP_TIMEOUT_MS} ms\n${out}\n${err}`));
    }, STARTUP_TIMEOUT_MS);
    const exited = new Promise((r) => child.once('exit', r));
    const stop = async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const t = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(t);
      }
    };
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/listening (https?:\/\/127\.0\.0\.1:\d+)/);
      if (m && !settled) {
        settled = true;
        clearTimeout(timer);
        resolve({ url: m[1], stop, output: () => out + err });
      }
    });
    child.stderr.on('data', (chunk) => {
      err += chunk;
    });
    child.once('error', (e) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      reject(e);
    });
    child.once('exit', (code, signal) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      reject(new Error(`${name} exited (${code ?? signal}) before it was ready\n${out}\n${err}`));
    });
  });
}

export async function postJson(url, body) {
  const reply = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await reply.text();
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`${url} answered ${reply.status} with non-JSON: ${text.slice(0, 200)}`);
  }
}

/** Calls a command on the test host the way the page does; answers {ok, value|error}. */
export function hostInvoke(hostUrl, cmd, args = {}) {
  return postJson(`${hostUrl}/invoke`, { cmd, args });
}

/** Whether the host serves the built front end's page shell. */
export async function servesPageShell(hostUrl) {
  try {
    const reply = await fetch(`${hostUrl}/index.html`);
    const text = await reply.text();
    return reply.ok && text.includes('<div id="root">') && text.includes('/assets/app.js');
  } catch {
    return false;
  }
}

// Gives the page the native bridge's shape: postMessage({cmd, args}) answers a promise that
// resolves with the value or rejects with an Error carrying the message text.
const BRIDGE_INIT_SCRIPT = `
  window.webkit = { messageHandlers: { invoke: { postMessage: async (message) => {
    const reply = await fetch('/invoke', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(message),
    });
    const body = await reply.json();
    if (body.ok) return body.value;
    throw new Error(body.error);
  } } } };
`;

/** The API server origin the front end was built with (web/bridge/apiOrigins.js). */
export const API_ORIGIN = process.env.QUILD_API_ORIGIN || 'http://localhost:3000';

/**
 * The Chromium argument that sends the built page's API server host to a dev backend of the
 * test's own (`backendUrl`: http://127.0.0.1:PORT), port included, so the page stays as built
 * and its requests travel real loopback HTTP with their CORS preflight.
 */
export function apiHostArg(backendUrl, apiOrigin = API_ORIGIN) {
  const { hostname } = new URL(apiOrigin);
  const { host } = new URL(backendUrl);
  return `--host-resolver-rules=MAP ${hostname} ${host}`;
}

export async function launchBrowser({ args = [] } = {}) {
  const profile = tempDir('quild-chromium-');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
      ...args,
    ],
    env: { ...process.env, HOME: profile, XDG_CONFIG_HOME: join(profile, 'config'), XDG_CACHE_HOME: join(profile, 'cache') },
  });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** A page with the bridge shim and a record of its console lines and page errors. */
export async function newPage(browser, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...contextOptions });
  await context.addInitScript(BRIDGE_INIT_SCRIPT);
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  const consoleLines = [];
  const pageErrors = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  return { page, context, consoleLines, pageErrors };
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const path = join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path, fullPage: false });
  return path;
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export function checkEqual(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

/** Waits until fn() answers truthy (polling), or fails with the message. */
export async function eventually(fn, message, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`${message} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Runs steps in order. A step that is not run still counts: after a failure every later step
 * is reported failed ("not run"), unless the failed step was a `leaf` (it leaves nothing that
 * later steps rely on).
 */
export class Road {
  constructor(name) {
    this.name = name;
    this.results = [];
    this.broken = false;
  }

  async step(title, body, { leaf = false } = {}) {
    const full = `${this.name} > ${title}`;
    if (this.broken) {
      this.results.push({ title: full, status: 'failed', note: 'not run: an earlier step failed' });
      console.log(`  FAIL ${full} (not run: an earlier step failed)`);
      return;
    }
    const started = Date.now();
    try {
      await body();
      this.results.push({ title: full, status: 'passed' });
      console.log(`  ok   ${full} (${Date.now() - started} ms)`);
    } catch (e) {
      if (!leaf) this.broken = true;
      this.results.push({ title: full, status: 'failed', note: e?.stack ?? String(e) });
      console.log(`  FAIL ${full}\n${String(e?.stack ?? e).replace(/^/gm, '       ')}`);
    }
  }
}

/**
 * Holds the page's calls of one command until release() is called, so a test can look at
 * the screen while the call is still running. Other commands pass straight through.
 */
export async function holdCommand(page, cmd) {
  let release;
  const released = new Promise((r) => {
    release = r;
  });
  let seen = 0;
  const handler = async (route) => {
    let body = null;
    try {
      body = JSON.parse(route.request().postData() ?? 'null');
    } catch {
      body = null;
    }
    if (body?.cmd === cmd) {
      seen += 1;
      await released;
    }
    // Passes the request on to any other holder, else to the host.
    await route.fallback().catch(() => {});
  };
  await page.route('**/invoke', handler);
  return {
    seen: () => seen,
    async release() {
      release();
      await page.unroute('**/invoke', handler);
    },
  };
}

/** A loopback port that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
