// States of the case screens beyond their first view, for the look comparison: an empty search,
// a list that could not load, a refused form, the edit forms, a debtor that is not there, the
// upload page with a file and its answers, and the calendar's other views and its edit form.
// It gets the shooter's page and helpers, the seeded debtor `ada` and a scratch directory.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

export async function shootCaseStates({ page, open, settle, shot, ada, scratch }) {
  const dialog = page.getByRole('dialog');

  // Collections: a search that finds nothing, the edit form of a row, a refused new debtor.
  await open('/collections');
  await settle();
  await page.getByRole('textbox', { name: 'Search debtors' }).fill('nobody here');
  await page.getByText('No matching debtors').waitFor();
  await shot('state-collections-no-match');
  await page.getByRole('textbox', { name: 'Search debtors' }).fill('');
  await page.getByTestId('debtor-row').first().waitFor();
  await page.getByTestId('debtor-row').first().getByRole('button', { name: 'Edit' }).click();
  await shot('state-collections-edit-debtor');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Add Debtor' }).click();
  await dialog.getByRole('button', { name: 'Create Debtor' }).click();
  await dialog.getByText('Name and surname are required').waitFor();
  await shot('state-collections-debtor-refused');
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  // The debtor profile: a refused debt, the edit forms, a call's duration, a debtor not there.
  await open(`/collections/${ada.id}`);
  await settle();
  await page.getByRole('button', { name: '+ Add Debt' }).click();
  await dialog.getByRole('button', { name: 'Create Debt' }).click();
  await dialog.getByRole('alert').waitFor();
  await shot('state-profile-debt-refused');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByTestId('debt-row').first().getByRole('button', { name: 'Edit debt' }).click();
  await shot('state-profile-edit-debt');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByTestId('action-row').first().getByRole('button', { name: 'Edit action' }).click();
  await shot('state-profile-edit-action');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: '+ Log Communication' }).click();
  await dialog.locator('#comm-type').selectOption('CALL');
  await dialog.locator('#comm-duration').waitFor();
  await shot('state-profile-log-call');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByTestId('document-file').setInputFiles({ name: 'huge.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(25 * 1024 * 1024 + 1) });
  await page.getByTestId('documents').getByRole('alert').waitFor();
  await shot('state-profile-document-refused');
  await open('/collections/no-such-debtor');
  await page.getByRole('alert').waitFor();
  await shot('state-profile-not-found');

  // Data upload: the unstructured mode with a file and its answer, a structured file refused for
  // its type, then a CSV imported.
  await open('/upload');
  await settle();
  const chooser = page.getByTestId('file-chooser');
  await page.getByRole('button', { name: /Unstructured Data/ }).click();
  await chooser.setInputFiles({ name: 'letter.txt', mimeType: 'text/plain', buffer: Buffer.from('Dear Sir') });
  await shot('state-upload-unstructured-chosen');
  await page.getByRole('button', { name: 'Upload File' }).click();
  await page.getByRole('alert').waitFor();
  await shot('state-upload-unstructured-refused');
  await page.getByRole('button', { name: /Structured Data/ }).first().click();
  await chooser.setInputFiles({ name: 'debtors.json', mimeType: 'application/json', buffer: Buffer.from('[]') });
  await page.locator('#upload-data-type').selectOption('json');
  await shot('state-upload-structured-chosen');
  await page.getByRole('button', { name: 'Upload File' }).click();
  await page.getByRole('alert').waitFor();
  await shot('state-upload-structured-refused');
  const csv = join(scratch, 'two-debtors.csv');
  writeFileSync(csv, 'First Name,Last Name,Email,Phone\nDora,Dunn,dora@example.org,555-0101\nEli,Ek,,555-0102\n');
  await page.locator('#upload-data-type').selectOption('csv');
  await chooser.setInputFiles(csv);
  await page.getByRole('button', { name: 'Upload File' }).click();
  await page.getByText(/Imported 2 debtor/).waitFor();
  await shot('state-upload-imported');

  // The calendar: its week, day and list views, and the form of a listed event.
  await open('/calendar');
  await settle();
  for (const view of ['Week', 'Day', 'List']) {
    await page.getByRole('button', { name: view, exact: true }).click();
    await shot(`state-calendar-${view.toLowerCase()}`);
  }
  await page.getByRole('button', { name: 'Month', exact: true }).click();
  await page.getByText('Follow up Bo').click();
  await dialog.getByText('Edit Event').waitFor();
  await shot('state-calendar-edit-event');
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  // Collections whose list could not be read: its failure and Retry.
  const refuse = async (route) => {
    if (JSON.parse(route.request().postData() ?? 'null')?.cmd === 'get_debtors') return route.abort();
    return route.fallback();
  };
  await page.route('**/invoke', refuse);
  await open('/collections');
  await page.getByRole('button', { name: 'Retry' }).waitFor();
  await shot('state-collections-failed');
  await page.unroute('**/invoke', refuse);
}
