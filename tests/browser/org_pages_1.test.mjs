// The organisation pages against the organisation API stand-in over real loopback HTTP (the
// page's API server host mapped to this module's dev backend, CORS preflights included) and the
// real native side: users, agents, permissions and connectors, their failures, and the headers
// with and without a stored token.
import { Road, apiHostArg, check, checkEqual, eventually, newPage, postJson, screenshot } from './lib/harness.mjs';
import { call, demoOrgState, localConnectors, recordCalls, signInAndUnlock } from './lib/records.mjs';

const API = 'http://localhost:3000';

export default async function orgPages(ctx) {
  const backend = await ctx.startBackend();
  const browser = await ctx.launchBrowser({ args: [apiHostArg(backend.url)] });
  const dataDir = ctx.newDataDir();
  const host = await ctx.startHost(dataDir, backend);
  await ctx.expectServed(host);
  const road = new Road('organisation pages');
  const session = await newPage(browser, { locale: 'en-US', timezoneId: 'UTC' });
  const { page } = session;
  const calls = recordCalls(page);
  // Every request of the page, in order: native calls by command name, API requests by method and path.
  const order = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/invoke')) order.push(JSON.parse(r.postData() ?? 'null')?.cmd);
    else if (r.url().startsWith(API)) order.push(`${r.method()} ${new URL(r.url()).pathname}`);
  });
  // Every alert and confirmation box, in order; confirmations are accepted.
  const boxes = [];
  page.on('dialog', (dialog) => {
    boxes.push(dialog.message());
    dialog.accept();
  });
  const alerts = boxes;
  const control = (body, path = '/__control') => postJson(`${backend.url}${path}`, body);
  const requests = async () => (await control({ requests: true })).requests;
  const header = (r, name) => r.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];
  const bodyOf = (r) => JSON.parse(r.body);
  const sent = async (method, path) => (await requests()).filter((r) => r.method === method && r.path === path);
  const orgState = () => demoOrgState(backend);
  const card = (code) => page.locator(`[data-code="${code}"]`);
  const agentCard = (name) => page.locator('[data-testid="agent-card"]', { has: page.getByText(name, { exact: true }) });
  const nextAlert = async (from) => eventually(() => alerts.length > from && alerts[from], 'an alert');
  let token;

  await road.step('users: the table, with the bearer token and a CORS preflight on every request', async () => {
    await signInAndUnlock(host);
    token = await call(host, 'get_auth_token');
    await control({ reset: true });
    await page.goto(`${host.url}/users`);
    await page.locator('[data-testid="users-table"]').waitFor();
    checkEqual(await page.locator('[data-testid="users-table"] tbody tr').count(), 5, 'users listed');
    const row = page.locator('[data-testid="users-table"] tbody tr', { hasText: 'new.hire@quild.local' });
    checkEqual(await row.locator('td').allInnerTexts().then((t) => t.join('|')), 'new.hire@quild.local|—|MANAGER|Active|Never', 'row');
    await page.getByText('Permissions — Coming soon.', { exact: false }).waitFor();
    const [get] = await sent('GET', '/users');
    checkEqual(header(get, 'Authorization'), `Bearer ${token}`, 'Authorization');
    checkEqual(header(get, 'Content-Type'), 'application/json', 'Content-Type on a GET');
    checkEqual(header(get, 'Origin'), host.url, 'Origin');
    const [preflight] = await sent('OPTIONS', '/users');
    check(preflight, 'the browser asked first');
    checkEqual(header(preflight, 'Access-Control-Request-Headers'), 'authorization,content-type', 'preflight headers');
  });

  await road.step('users: an agent invited, after the checks; a refused invitation keeps the dialog', async () => {
    await page.getByRole('button', { name: 'Create Agent' }).click();
    const dialog = page.getByTestId('modal');
    await dialog.getByText('Create Agent User').waitFor();
    check(await page.locator('#invite-email').evaluate((e) => e === document.activeElement), 'the e-mail input has the focus');
    await page.fill('#invite-email', '   ');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.getByText('Email is required').waitFor();
    await page.fill('#invite-email', ' new.agent@quild.local ');
    await page.fill('#invite-name', '   ');
    await page.fill('#invite-password', '1234567');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.getByText('Temporary password must be at least 8 characters').waitFor();
    checkEqual((await sent('POST', '/users/invite-agent')).length, 0, 'nothing sent for refused input');
    await page.fill('#invite-password', ' pass word ');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('[data-testid="users-table"] tbody tr', { hasText: 'new.agent@quild.local' }).waitFor();
    const [invite] = await sent('POST', '/users/invite-agent');
    checkEqual(invite.body, JSON.stringify({ email: 'new.agent@quild.local', tempPassword: ' pass word ' }), 'invitation body');
    // The same e-mail again: the server refuses, the message shows in the dialog, fields stay.
    await page.getByRole('button', { name: 'Create Agent' }).click();
    await page.fill('#invite-email', 'new.agent@quild.local');
    await page.fill('#invite-password', '12345678');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.getByText('API Error: 409 Conflict').waitFor();
    checkEqual(await page.inputValue('#invite-email'), 'new.agent@quild.local', 'e-mail kept');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    // A failed list: the banner with the client's text, the table as it stood.
    await control({ path: '/users', mode: 'reply', status: 503, times: 1 });
    await page.reload();
    await page.getByText('API Error: 503 Service Unavailable').waitFor();
    await screenshot(page, 'org-users');
  });

  await road.step('agents: search, add, edit, deactivate and delete', async () => {
    await control({ reset: true });
    await page.goto(`${host.url}/agents`);
    await page.getByTestId('agent-card').first().waitFor();
    checkEqual(await page.getByTestId('agent-card').count(), 4, 'agents listed');
    await page.fill('input[placeholder="Search agents by name or email..."]', 'ANN');
    await eventually(async () => (await page.getByTestId('agent-card').count()) === 2, 'two agents match ANN');
    await page.fill('input[placeholder="Search agents by name or email..."]', 'nobody');
    await page.getByText('No agents found').waitFor();
    await page.fill('input[placeholder="Search agents by name or email..."]', '');
    // Luis Ortega: inactive, no phone line, role read "Agent".
    const luis = agentCard('Luis Ortega');
    await luis.getByText('Inactive').waitFor();
    checkEqual(await luis.getByTestId('agent-detail').count(), 2, 'no phone line');

    await page.getByRole('button', { name: 'Add Agent' }).click();
    await page.getByText('Add New Agent').waitFor();
    const before = alerts.length;
    await page.getByRole('button', { name: 'Create Agent' }).click();
    checkEqual(await nextAlert(before), 'Name is required', 'first check');
    await page.fill('input[placeholder="Enter agent name"]', 'Rita Moss');
    await page.fill('input[placeholder="Enter agent email"]', 'rita@quild.local');
    await page.fill('input[placeholder="Enter agent password"]', ' secret ');
    // A double click sends one request (the reply is held back a moment).
    await control({ path: '/users', mode: 'pass', delayMs: 800, times: 1 });
    await page.getByRole('button', { name: 'Create Agent' }).dblclick();
    await agentCard('Rita Moss').waitFor();
    const posts = await sent('POST', '/users');
    checkEqual(posts.length, 1, 'one create request');
    checkEqual(posts[0].body, JSON.stringify({ name: 'Rita Moss', email: 'rita@quild.local', password: ' secret ', phone: null, role: 'AGENT', isActive: true }), 'create body');

    await agentCard('Rita Moss').getByRole('button', { name: 'Edit' }).click();
    await page.getByText('Edit Agent').waitFor();
    check(!(await page.locator('input[placeholder="Enter agent password"]').count()), 'no password field when editing');
    await page.fill('input[placeholder="Enter agent name"]', 'Rita Moss-Hill');
    await page.fill('input[placeholder="Enter agent phone (optional)"]', '+1 555 0199');
    await page.getByRole('button', { name: 'Update Agent' }).click();
    await agentCard('Rita Moss-Hill').getByText('+1 555 0199').waitFor();
    const id = (await orgState()).users.find((u) => u.email === 'rita@quild.local').id;
    const [put] = await sent('PUT', `/users/${id}`);
    checkEqual(put.body, JSON.stringify({ name: 'Rita Moss-Hill', email: 'rita@quild.local', phone: '+1 555 0199', isActive: true }), 'edit body');

    await agentCard('Rita Moss-Hill').getByRole('button', { name: 'Deactivate' }).click();
    await agentCard('Rita Moss-Hill').getByText('Inactive').waitFor();
    checkEqual((await sent('PUT', `/users/${id}`))[1].body, '{"isActive":false}', 'activation body');
    checkEqual((await orgState()).users.find((u) => u.id === id).isActive, false, 'stored inactive');

    // A delete answered with success false keeps the card, with an alert.
    await control({ path: `/users/${id}`, mode: 'refuse', times: 1 });
    let from = boxes.length;
    await agentCard('Rita Moss-Hill').getByRole('button', { name: 'Delete' }).click();
    await eventually(() => boxes.length >= from + 2, 'a confirmation and an alert');
    checkEqual(boxes.slice(from).join('|'), 'Are you sure you want to delete this agent?|Failed to delete agent', 'boxes');
    check(await agentCard('Rita Moss-Hill').isVisible(), 'the card stays');
    from = boxes.length;
    await agentCard('Rita Moss-Hill').getByRole('button', { name: 'Delete' }).click();
    await agentCard('Rita Moss-Hill').waitFor({ state: 'detached' });
    checkEqual(boxes.slice(from).join('|'), 'Are you sure you want to delete this agent?', 'boxes');
    check(!(await orgState()).users.some((u) => u.id === id), 'deleted on the server');
    await screenshot(page, 'org-agents');
  });

  await road.step('permissions: a tick saved for its role and still set after a reload', async () => {
    await control({ reset: true });
    await page.goto(`${host.url}/permissions`);
    await page.getByText('Staff Roles & Permissions').waitFor();
    checkEqual((await page.locator('[data-testid="permissions-grid"] thead th').allInnerTexts()).join('|'), 'Permissions|ADMIN|AGENT|SALES TEAM_LEAD', 'headings');
    checkEqual(await page.locator('[data-testid="permissions-grid"] tbody tr').count(), 18, 'rows');
    checkEqual(await page.locator('[data-testid="permissions-grid"] tbody tr').first().locator('td').first().innerText(), 'Create Agent', 'first row');
    const box = page.getByRole('checkbox', { name: 'AGENT VIEW_AUDIT' });
    check(!(await box.isChecked()), 'not ticked at first');
    await box.click();
    await eventually(async () => (await sent('PUT', '/permissions/roles/AGENT')).length === 1, 'the role is saved');
    const [put] = await sent('PUT', '/permissions/roles/AGENT');
    checkEqual(put.body, JSON.stringify({ role: 'AGENT', permissions: ['VIEW_DEBTORS', 'CREATE_DEBTOR', 'UPDATE_DEBTOR', 'VIEW_CALENDAR', 'MANAGE_CALENDAR', 'VIEW_CONNECTORS', 'VIEW_AUDIT'] }), 'save body');
    checkEqual(header(put, 'Authorization'), `Bearer ${token}`, 'Authorization');
    await eventually(() => session.consoleLines.some((l) => l.text === 'Saved AGENT permissions'), 'the save is logged');
    await page.reload();
    await page.getByText('Staff Roles & Permissions').waitFor();
    check(await page.getByRole('checkbox', { name: 'AGENT VIEW_AUDIT' }).isChecked(), 'still ticked after a reload');
    // A failed save loads the grid again from the server.
    await control({ path: '/permissions/roles/AGENT', mode: 'reply', status: 500, times: 1 });
    await page.getByRole('checkbox', { name: 'AGENT DELETE_AGENT' }).click();
    await eventually(() => session.consoleLines.some((l) => l.text.startsWith('Save error:')), 'the failed save is logged');
    await eventually(async () => !(await page.getByRole('checkbox', { name: 'AGENT DELETE_AGENT' }).isChecked()), 'the grid is loaded again');
    // A failed roles request shows the error view.
    await control({ path: '/permissions/roles', mode: 'reply', status: 401, times: 1 });
    await page.reload();
    await page.getByText('Error: Failed to fetch roles: 401').waitFor();
    await screenshot(page, 'org-permissions');
  });

  await road.step('connectors: the catalogue in its sections', async () => {
    await control({ reset: true });
    await page.goto(`${host.url}/connectors`);
    await page.getByText('QUILD built-in').waitFor();
    const managed = page.locator('section[aria-label="QUILD built-in"] [data-code]');
    checkEqual((await managed.evaluateAll((els) => els.map((e) => e.dataset.code))).join(','),
      'SENDGRID_EMAIL,TWILIO_SMS,VONAGE_SMS,WHATSAPP_BUSINESS,LOB_POSTAL', 'managed section');
    await card('WHATSAPP_BUSINESS').getByRole('button', { name: 'Coming soon' }).waitFor();
    checkEqual(await card('LOB_POSTAL').getByRole('button').count(), 0, 'a pilot connector has no button');
    checkEqual((await page.locator('select option').allInnerTexts()).join('|'),
      'Select a provider...|SendGrid|Twilio SMS|Mailgun|Vonage SMS|Postmark'.replace('|Vonage SMS', ''), 'own-account choices');
    check(await page.getByRole('button', { name: 'Add', exact: true }).isDisabled(), 'Add waits for a choice');
  });

  await road.step('connectors: a managed credential that this device cannot keep is rolled back', async () => {
    await control({ reset: true });
    // Another writer holds the database: the local write waits out its busy time-out and fails.
    const held = await postJson(`${host.url}/__test/hold-write-lock`, { ms: 9000 });
    check(held.ok, `the write lock is held: ${held.error}`);
    const from = alerts.length;
    await card('SENDGRID_EMAIL').getByRole('button', { name: 'Connect (QUILD)' }).click();
    await page.getByText('How this works').waitFor();
    await page.getByRole('button', { name: 'I understand & connect' }).click();
    await card('SENDGRID_EMAIL').getByRole('button', { name: 'Connecting...' }).waitFor();
    checkEqual(await nextAlert(from), 'Failed to connect SendGrid: Unknown error', 'alert');
    const log = (await requests()).filter((r) => r.method === 'POST').map((r) => `${r.path} ${r.body}`);
    checkEqual(log.join('\n'), [
      '/connectors/enable {"connectorCode":"SENDGRID_EMAIL","credentialsLocation":"LOCAL","zone3Acknowledged":false,"tier1Acknowledged":true}',
      '/connectors/disable {"connectorCode":"SENDGRID_EMAIL"}',
    ].join('\n'), 'enable, then the same disable as a roll-back');
    await card('SENDGRID_EMAIL').getByText('DISCONNECTED').waitFor();
    checkEqual((await orgState()).enablements.find((e) => e.connectorCode === 'SENDGRID_EMAIL').status, 'DISCONNECTED', 'server enablement');
    await eventually(async () => !(await localConnectors(host)).SENDGRID_EMAIL, 'no local record');
  });

  await road.step('connectors: managed tier kept on this device', async () => {
    await eventually(async () => (await postJson(`${host.url}/__test/hold-write-lock`, { ms: 1 })).ok, 'the write lock is free again', 30_000);
    await control({ reset: true });
    const start = order.length;
    await card('SENDGRID_EMAIL').getByRole('button', { name: 'Connect (QUILD)' }).click();
    await page.getByRole('button', { name: 'I understand & connect' }).click();
    await card('SENDGRID_EMAIL').getByText('CONNECTED', { exact: true }).waitFor();
    await card('SENDGRID_EMAIL').getByText('QUILD', { exact: true }).waitFor();
    const local = (await localConnectors(host)).SENDGRID_EMAIL;
    checkEqual(JSON.stringify([local.tier, local.status, local.credential, local.configuration]),
      JSON.stringify(['TIER1', 'ENABLED', 'SG.managed-demo-key', '{"fromEmail":"notices@quild.example"}']), 'local record');
    const steps = order.slice(start).filter((s) => !['sync_engine_status', 'get_auth_token'].includes(s));
    checkEqual(steps.slice(0, 2).join(','), 'POST /connectors/enable,write_local_connector_credential', 'server first, then this device');
    // A managed credential without configuration is kept with an empty configuration.
    await card('TWILIO_SMS').getByRole('button', { name: 'Connect (QUILD)' }).click();
    await page.getByRole('button', { name: 'I understand & connect' }).click();
    await card('TWILIO_SMS').getByText('CONNECTED', { exact: true }).waitFor();
    checkEqual((await localConnectors(host)).TWILIO_SMS.configuration, '{}', 'configuration without one');
    // A managed connector this server cannot provide: rolled back with its alert.
    const from = alerts.length;
    await card('VONAGE_SMS').getByRole('button', { name: 'Connect (QUILD)' }).click();
    await page.getByRole('button', { name: 'I understand & connect' }).click();
    checkEqual(await nextAlert(from), 'QUILD-managed Vonage SMS is not configured on this server.', 'alert');
    checkEqual((await sent('POST', '/connectors/disable')).map((r) => bodyOf(r).connectorCode).join(), 'VONAGE_SMS', 'roll-back');
    check(!(await localConnectors(host)).VONAGE_SMS, 'nothing kept for it');
  });

  await road.step('connectors: own account kept on this device, then enabled on the server', async () => {
    const start = order.length;
    await page.selectOption('select', 'MAILGUN_EMAIL');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByText('You are responsible for this third party.').waitFor();
    await page.getByRole('button', { name: 'I understand & connect' }).click();
    await page.getByText('Configure Mailgun').waitFor();
    await page.getByText('Enter your credentials for Sinch Mailgun.').waitFor();
    // A field type the page does not draw is a text input, with its default.
    checkEqual(await page.getAttribute('#connector-configuration-region', 'type'), 'text', 'select drawn as text');
    checkEqual(await page.inputValue('#connector-configuration-region'), 'eu', 'default');
    await page.fill('#connector-credential-apiKey', 'key-123');
    await page.fill('#connector-configuration-domain', 'mg.agency.example');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByText('Configure Mailgun').waitFor({ state: 'detached' });
    await card('MAILGUN_EMAIL').getByText('YOUR ACCOUNT').waitFor();
    const local = (await localConnectors(host)).MAILGUN_EMAIL;
    checkEqual(JSON.stringify([local.tier, local.status, local.credential, local.configuration]),
      JSON.stringify(['TIER2', 'ENABLED', '{"apiKey":"key-123"}', '{"domain":"mg.agency.example","region":"eu"}']), 'local record');
    const steps = order.slice(start).filter((s) => !['sync_engine_status', 'get_auth_token'].includes(s));
    checkEqual(steps.slice(0, 2).join(','), 'write_local_connector_credential,POST /connectors/enable', 'this device first, then the server');
    const enable = (await sent('POST', '/connectors/enable')).at(-1);
    checkEqual(enable.body, '{"connectorCode":"MAILGUN_EMAIL","credentialsLocation":"LOCAL","zone3Acknowledged":true,"tier1Acknowledged":false}', 'enable body');
    check(!enable.body.includes('key-123'), 'the credential never goes to the server');
    checkEqual(await page.inputValue('select'), '', 'the choice is reset');
    await screenshot(page, 'org-connectors');
  });

  await road.step('connectors: disabled again, on the server and on this device', async () => {
    // A refused server disable changes nothing.
    await control({ path: '/connectors/disable', mode: 'reply', status: 503, reason: '', times: 1 });
    let from = boxes.length;
    await card('MAILGUN_EMAIL').getByRole('button', { name: 'Disconnect' }).click();
    await eventually(() => boxes.length >= from + 2, 'a confirmation and an alert');
    checkEqual(boxes.slice(from).join('|'), 'Disconnect Mailgun?|Failed to disconnect Mailgun: API Error: 503 ', 'boxes (no reason phrase)');
    checkEqual((await localConnectors(host)).MAILGUN_EMAIL.status, 'ENABLED', 'local record untouched');
    for (const [code, name] of [['MAILGUN_EMAIL', 'Mailgun'], ['SENDGRID_EMAIL', 'SendGrid']]) {
      from = boxes.length;
      await card(code).getByRole('button', { name: 'Disconnect' }).click();
      await eventually(async () => (await localConnectors(host))[code]?.status === 'DISABLED', `${code} disabled on this device`);
      checkEqual(boxes.slice(from).join('|'), `Disconnect ${name}?`, 'confirmation');
      const local = (await localConnectors(host))[code];
      checkEqual(JSON.stringify([local.tier, local.credential, local.configuration]), '["","",""]', 'credential removed');
    }
    await card('SENDGRID_EMAIL').getByText('DISCONNECTED').waitFor();
    check(await page.locator('select option[value="MAILGUN_EMAIL"]').count(), 'offered again');
  });

  await road.step('connectors: a failed list shows only the error', async () => {
    await control({ path: '/connectors/catalog', mode: 'reply', status: 500, reason: '', times: 1 });
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByText('Error: API Error: 500 ', { exact: true }).waitFor();
    check(!(await page.getByRole('button', { name: 'Refresh' }).count()), 'no Refresh button');
    await control({ path: '/connectors', mode: 'reply', status: 200, body: '', times: 1 });
    await page.reload();
    await eventually(async () => (await page.getByTestId('connectors-state').innerText()).startsWith('Error: '), 'an empty body fails');
    check(session.consoleLines.some((l) => l.text.startsWith('Failed to load connectors:')), 'console line');
  });

  await road.step('without a stored token the requests carry no Authorization header', async () => {
    await page.goto(`${host.url}/permissions`);
    await page.getByText('Staff Roles & Permissions').waitFor();
    await call(host, 'logout');
    await control({ reset: true });
    // The toggle does nothing without a token.
    const box = page.getByRole('checkbox', { name: 'AGENT VIEW_AUDIT' });
    const ticked = await box.isChecked();
    await box.click();
    await page.waitForTimeout(500);
    checkEqual(await box.isChecked(), ticked, 'the box keeps its state');
    checkEqual((await requests()).length, 0, 'nothing sent');
    await page.getByRole('button', { name: 'Refresh Permissions' }).click();
    await page.getByText('Error: Failed to fetch roles: 401').waitFor();
    const [get] = await sent('GET', '/permissions/roles');
    checkEqual(header(get, 'Authorization'), undefined, 'no Authorization header at all');
    checkEqual(header(get, 'Content-Type'), 'application/json', 'Content-Type');
    check(!session.consoleLines.some((l) => token && l.text.includes(token)), 'the token never reaches the console');
  });

  return road.results;
}
