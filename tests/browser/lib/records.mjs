// Helpers for browser tests: a signed-in, unlocked host, native calls
// through the host, the page's own call log, confirmation boxes, the stored document files, the
// host's local connector rows and the organisation stand-in's state.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { hostInvoke, postJson } from './harness.mjs';

export const EMAIL = process.env.QUILD_DEMO_EMAIL ?? 'demo@quild.local';
export const ACCOUNT_PASSWORD = process.env.QUILD_DEMO_PASSWORD ?? 'demo-password';
export const LOCAL_PASSWORD = 'records local password';

/** Calls a native command through the host; answers its value or throws its failure text. */
export async function call(host, cmd, args = {}) {
  const answer = await hostInvoke(host.url, cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.value;
}

/** Signs in, opens (or creates) the database and marks the set-up done, as a returning user has it. */
export async function signInAndUnlock(host) {
  await call(host, 'login', { email: EMAIL, password: ACCOUNT_PASSWORD });
  await call(host, 'unlock_database', { password: LOCAL_PASSWORD });
  await call(host, 'set_setup_completed', { completed: true });
}

/** Records every native call the page makes: [{cmd, args}], in order. */
export function recordCalls(page) {
  const calls = [];
  page.on('request', (request) => {
    if (request.method() !== 'POST' || !request.url().endsWith('/invoke')) return;
    try {
      calls.push(JSON.parse(request.postData() ?? 'null'));
    } catch {
      calls.push(null);
    }
  });
  return calls;
}

/** Answers the next confirmation box (accepting or cancelling it) with its message. */
export function nextConfirm(page, accept) {
  return new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const message = dialog.message();
      if (accept) await dialog.accept();
      else await dialog.dismiss();
      resolve(message);
    });
  });
}

/** Files stored below the data directory in any folder named after the entity id. */
export function storedFiles(dataDir, entityId) {
  const found = [];
  const walk = (dir, inside) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const stat = statSync(path);
      if (stat.isDirectory()) walk(path, inside || name === entityId);
      else if (inside) found.push(path);
    }
  };
  walk(dataDir, false);
  return found;
}

/** The organisation stand-in's state of the signed-in demo user's organisation. */
export async function demoOrgState(backend) {
  const { state } = await postJson(`${backend.url}/__control/org`, { state: true });
  return Object.values(state).find((o) => o.users.some((u) => u.email === EMAIL));
}

/** The local connector rows the host holds, by connector code. */
export async function localConnectors(host) {
  const answer = await postJson(`${host.url}/__test/local-connectors`, {});
  if (!answer.ok) throw new Error(answer.error);
  return Object.fromEntries(answer.value.map((r) => [r.connectorCode, r]));
}
