import { orDash } from '../../case/debtorRules.js';
import { dayText, dayToSent, storedDay } from './dates.js';

export const CURRENCIES = ['USD', 'PHP', 'EUR', 'GBP'];
export const DEBT_STATUSES = ['ACTIVE', 'PAID', 'OVERDUE', 'CANCELLED'];
export const AMOUNT_PROBLEM = 'Amount must be a non-negative number';

/**
 * The amount text read as a number from its start (sign, digits, point, exponent; the rest is
 * ignored), or null when none can be read, it is below 0, or it is not finite (a number the
 * record cannot carry).
 */
export function parseAmount(text) {
  const amount = Number.parseFloat(text);
  if (!Number.isFinite(amount) || amount < 0) return null;
  return amount;
}

export function debtFormValues(editingId, initial) {
  if (editingId && initial) {
    return {
      amount: initial.amount === null || initial.amount === undefined ? '' : String(initial.amount),
      currency: initial.currency || 'USD',
      status: initial.status || 'ACTIVE',
      due_date: storedDay(initial.due_date),
      description: initial.description ?? '',
    };
  }
  return { amount: '', currency: 'USD', status: 'ACTIVE', due_date: '', description: '' };
}

/**
 * The record sent for the form. An edit sends back the debt's own `data`, so the free-form
 * members no screen shows survive it; a new debt sends none.
 */
export function debtRecord(debtorId, values, amount, editedDebt) {
  return {
    debtor_id: debtorId,
    amount,
    currency: values.currency,
    status: values.status,
    due_date: dayToSent(values.due_date),
    description: values.description === '' ? null : values.description,
    data: editedDebt ? editedDebt.data ?? null : null,
  };
}

export function deleteDebtQuestion(debt) {
  return `Delete this debt of ${String(debt.amount)} ${debt.currency}?`;
}

/** The amount in the locale's number form, a space and the currency code. */
export function debtAmountText(debt, locale) {
  return `${Number(debt.amount).toLocaleString(locale)} ${debt.currency}`;
}

/** The description (or a dash) and, with a due date, " · due " and the stored day. */
export function debtDetailText(debt, locale) {
  return `${orDash(debt.description)}${debt.due_date ? ` · due ${dayText(debt.due_date, locale)}` : ''}`;
}
