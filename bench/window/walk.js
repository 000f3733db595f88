// The page side of bench/window/run, run by the application's check mode (QUILD_SELF_TEST_SCRIPT)
// on the painted sign-in screen. It defines window.__benchWalk, which does one step each time it
// is called and answers the path it ends on, a mark (the step's name, printed by the program,
// which then holds still until the benchmark has measured it) and the call of the next step. The
// steps: the sign-in screen painted; sign-in, local password and wizard up to the dashboard;
// 1,000 debtors stored through the bridge; then three walks through every side-bar screen with a
// debtor profile after Collections, each ending back on the dashboard. Navigation is by clicks on
// the side bar's and the list's links, inside the page: it is never loaded again.
window.__benchWalk ??= (() => {
  const DEBTORS = 1000;
  const WALKS = 3;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const call = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage({ cmd, args: args || {} });
  const until = async (what, find, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const found = find();
      if (found) return found;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} on ${location.pathname}: ${document.body.innerText.slice(0, 300)}`);
      await sleep(50);
    }
  };
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
  const link = (text) => [...document.querySelectorAll('a')].find((a) => a.textContent.trim() === text);
  const subtitle = (text) => document.querySelector('[data-testid="logo-subtitle"]')?.textContent === text;
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const field = async (id, value) => type(await until('#' + id, () => document.getElementById(id)), value);
  const click = async (text) => (await until(`the button "${text}"`, () => button(text))).click();

  // A framed screen has settled when its main area shows no loading text and has stayed the same
  // for half a second (its data has arrived and been drawn).
  const settle = async (ms = 30000) => {
    const end = Date.now() + ms;
    let last = null;
    let since = Date.now();
    for (;;) {
      await sleep(100);
      const text = document.querySelector('main')?.innerText ?? '';
      if (text !== last) {
        last = text;
        since = Date.now();
      } else if (!/Loading/.test(text) && Date.now() - since >= 500) {
        await frames();
        return true;
      }
      if (Date.now() > end) return false;
    }
  };

  const SCREENS = [
    'Dashboard', 'Agents', 'Users', 'Collections', 'Data Upload', 'Calendar', 'Connectors', 'Audit Logs',
    'Compliance Report', 'Permissions', 'Analytics', 'QUILD Status', 'Billing', 'Support', 'My Requests', 'Settings',
  ];

  const visit = (walk, label) => async () => {
    (await until(`the side-bar link "${label}"`, () => link(label))).click();
    await until(`the title "${label}"`, () => document.querySelector('header h1')?.textContent === label);
    if (label === 'Collections') await until('the debtor rows', () => document.querySelector('[data-testid="debtor-row"]'));
    return `walk ${walk}: ${label}${(await settle()) ? '' : ' (still changing)'}`;
  };
  const profile = (walk) => async () => {
    (await until('a debtor link', () => document.querySelector('[data-testid="debtor-row"] a'))).click();
    await until('the profile', () => /^\/collections\/./.test(location.pathname));
    return `walk ${walk}: debtor profile${(await settle()) ? '' : ' (still changing)'}`;
  };
  const home = (walk) => async () => {
    (await until('the side-bar link "Dashboard"', () => link('Dashboard'))).click();
    await until('the dashboard', () => location.pathname === '/');
    await settle();
    return `walk ${walk} done`;
  };

  const steps = [
    async () => {
      await frames();
      return `sign-in screen painted at ${Date.now()}`;
    },
    async () => {
      await field('login-email', 'demo@quild.local');
      await field('login-password', 'demo-password');
      await click('Sign In');
      await until('the unlock screen of a new database', () => subtitle('Set Local Encryption Password'));
      await field('unlock-password', 'bench local password');
      await field('unlock-confirm', 'bench local password');
      await click('Set Password');
      await until('the wizard', () => subtitle('Welcome to QUILD'));
      await click('Get Started');
      await click('Enable Sync');
      await until('the export step', () => subtitle('Export Enrollment Package'));
      // The benchmark accepts the proposed file in the system's save dialog.
      await click('Choose File');
      await until('the chosen file', () => document.getElementById('wizard-path')?.value);
      await field('wizard-pass', 'bench package passphrase');
      await field('wizard-pass-confirm', 'bench package passphrase');
      await click('Export Package');
      await until('the last wizard step', () => subtitle('Setup Complete'));
      await click('Finish Setup');
      await until('the dashboard', () => document.querySelector('header h1')?.textContent === 'Dashboard');
      await settle();
      return 'signed in, dashboard';
    },
    async () => {
      const list = [];
      for (let i = 0; i < DEBTORS; i += 1) {
        list.push({ name: `Bench${i}`, surname: `Debtor${String(i).padStart(4, '0')}`, email: `debtor${i}@example.org`,
          phone: `+1 555 ${String(i).padStart(4, '0')}`, data: { source: 'bench' } });
      }
      await call('bulk_insert_debtors', { inputs: list });
      const debtors = await call('get_debtors');
      const now = new Date();
      for (let i = 0; i < debtors.length; i += 1) {
        const id = debtors[i].id;
        await call('insert_debt', { input: { debtor_id: id, amount: 100 + i, currency: 'USD', status: 'ACTIVE',
          due_date: null, description: `Invoice ${i}`, data: null } });
        if (i % 10 === 0) {
          const due = new Date(now.getFullYear(), now.getMonth(), 1 + (i % 28), 10).toISOString();
          await call('insert_action', { input: { debtor_id: id, type: 'CALL', status: 'PENDING', assigned_to: 'Bench',
            due_date: due, description: `Call ${i}`, data: null } });
        }
      }
      return `seeded ${debtors.length} debtors`;
    },
  ];
  for (let walk = 1; walk <= WALKS; walk += 1) {
    for (const label of SCREENS) {
      steps.push(visit(walk, label));
      if (label === 'Collections') steps.push(profile(walk));
    }
    steps.push(home(walk));
  }

  let next = 0;
  return async () => {
    const mark = await steps[next]();
    next += 1;
    const answer = { waitFor: location.pathname, mark };
    if (next < steps.length) answer.next = 'return await window.__benchWalk();';
    return JSON.stringify(answer);
  };
})();
return await window.__benchWalk();
