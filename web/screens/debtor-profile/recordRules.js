import { orDash } from '../../case/debtorRules.js';
import { dayText, dayToSent, storedDay } from './dates.js';

export const COMMUNICATION_TYPES = ['CALL', 'EMAIL', 'SMS', 'NOTE'];
export const DIRECTIONS = ['INBOUND', 'OUTBOUND'];
export const ACTION_TYPES = ['CALL', 'EMAIL', 'SMS', 'VISIT', 'LETTER', 'TASK', 'LEGAL'];
export const ACTION_STATUSES = ['PENDING', 'IN_PROGRESS', 'COMPLETED', 'CANCELLED'];
export const DURATION_PROBLEM = 'Duration must be a non-negative whole number';

const orNull = (text) => (text === '' ? null : text);

export function communicationFormValues(initial) {
  if (initial) {
    return {
      type: initial.type || 'CALL',
      direction: initial.direction || 'OUTBOUND',
      content: initial.content ?? '',
      duration: initial.duration === null || initial.duration === undefined ? '' : String(initial.duration),
    };
  }
  return { type: 'CALL', direction: 'OUTBOUND', content: '', duration: '' };
}

/**
 * The duration to send: only a CALL with a non-blank duration text has one, read as a base-10
 * whole number from the text's start (12.7 gives 12). Answers {duration} or {problem}.
 */
export function parseDuration(type, text) {
  if (type !== 'CALL' || text.trim() === '') return { duration: null };
  const duration = Number.parseInt(text, 10);
  if (Number.isNaN(duration) || duration < 0) return { problem: DURATION_PROBLEM };
  return { duration };
}

export function communicationRecord(debtorId, values, duration) {
  return { debtor_id: debtorId, type: values.type, direction: values.direction, content: orNull(values.content), duration };
}

export function deleteCommunicationQuestion(communication) {
  return `Delete this ${communication.type} communication?`;
}

/** The content (or a dash) and, with a duration, " · " and the seconds with an s. */
export function communicationText(communication) {
  const { duration } = communication;
  return `${orDash(communication.content)}${duration === null || duration === undefined ? '' : ` · ${duration}s`}`;
}

export function actionFormValues(editingId, initial) {
  if (editingId && initial) {
    return {
      type: initial.type || 'CALL',
      status: initial.status || 'PENDING',
      assigned_to: initial.assigned_to ?? '',
      due_date: storedDay(initial.due_date),
      description: initial.description ?? '',
    };
  }
  return { type: 'CALL', status: 'PENDING', assigned_to: '', due_date: '', description: '' };
}

/** The record sent; an edit sends back the action's own `data` (a new action sends none). */
export function actionRecord(debtorId, values, editedAction) {
  return {
    debtor_id: debtorId,
    type: values.type,
    status: values.status,
    assigned_to: orNull(values.assigned_to),
    due_date: dayToSent(values.due_date),
    description: orNull(values.description),
    data: editedAction ? editedAction.data ?? null : null,
  };
}

export function deleteActionQuestion(action) {
  return `Delete this ${action.type} action?`;
}

/** The description (or a dash), then " · due " and the stored day, then " · " and the assignee. */
export function actionText(action, locale) {
  const due = action.due_date ? ` · due ${dayText(action.due_date, locale)}` : '';
  const assignee = action.assigned_to ? ` · ${action.assigned_to}` : '';
  return `${orDash(action.description)}${due}${assignee}`;
}
