// The agents screen's rules, without React.
import { recordsIn, textOf } from '../../ui/replyShape.js';

/** Agents whose name or e-mail contains the search text, compared in lower case, untrimmed. */
export function filterAgents(agents, text) {
  const needle = text.toLowerCase();
  return agents.filter((a) => (a.name ?? '').toLowerCase().includes(needle) || (a.email ?? '').toLowerCase().includes(needle));
}

/** The role in lower case with the first letter of each word in capitals; "Agent" when absent. */
export function roleLabel(role) {
  if (typeof role !== 'string' || role === '') return 'Agent';
  return role
    .toLowerCase()
    .split(/([\s_]+)/)
    .map((part) => (part.trim() === '' || part.startsWith('_') ? part : part.charAt(0).toUpperCase() + part.slice(1)))
    .join('');
}

/** A write's reply is accepted when it is a value and its `success` is not false. */
export function accepted(reply) {
  return Boolean(reply) && reply.success !== false;
}

/** The alert of the first failing check (name, e-mail, then the password when adding), or null. */
export function formProblem(form, { adding }) {
  if (form.name.trim() === '') return 'Name is required';
  if (form.email.trim() === '') return 'Email is required';
  if (adding && form.password.trim() === '') return 'Password is required';
  return null;
}

const phoneOrNull = (phone) => (phone === '' ? null : phone);

export function addBody(form) {
  return { name: form.name, email: form.email, password: form.password, phone: phoneOrNull(form.phone), role: 'AGENT', isActive: true };
}

export function editBody(form, isActive) {
  return { name: form.name, email: form.email, phone: phoneOrNull(form.phone), isActive };
}

/**
 * The list from a reply: the records of its `data` when that is an array, else empty. Name,
 * e-mail and phone are read as texts (anything else counts as absent, an empty text).
 */
export function agentList(reply) {
  return recordsIn(reply?.data).map((a) => ({ ...a, name: textOf(a.name), email: textOf(a.email), phone: textOf(a.phone) }));
}
