// Rules of the debtor record as the case screens show and edit it.

export const NEW_DEBTOR_FORM = Object.freeze({ name: '', surname: '', email: '', phone: '', data: {} });

/** The form values: the record's when both an id and a record are given, else a new debtor's. */
export function debtorFormValues(editingId, initial) {
  if (editingId && initial) {
    return {
      name: initial.name,
      surname: initial.surname,
      email: initial.email ?? '',
      phone: initial.phone ?? '',
      data: initial.data ?? {},
    };
  }
  return { ...NEW_DEBTOR_FORM, data: {} };
}

/** Why the form may not be saved, or null. Texts are otherwise sent as typed. */
export function debtorFormProblem(values) {
  if (values.name.trim() === '' || values.surname.trim() === '') return 'Name and surname are required';
  return null;
}

export function fullName(debtor) {
  return `${debtor.name} ${debtor.surname}`.trim();
}

export function deleteDebtorQuestion(debtor) {
  return `Delete debtor "${fullName(debtor)}"? This also deletes their documents.`;
}

/** "Surname, Name", as lists and the profile heading show a debtor. */
export function listedName(debtor) {
  return `${debtor.surname}, ${debtor.name}`;
}

/** The text itself, or an em dash for null, absent or empty. */
export function orDash(text) {
  return text === null || text === undefined || text === '' ? '—' : text;
}
