// The users screen's rules, without React.
import { recordsIn } from '../../ui/replyShape.js';

/** The list from a reply: the records of its `data` when that is an array, else empty. */
export function userList(reply) {
  return recordsIn(reply?.data);
}

export function nameText(name) {
  return typeof name === 'string' && name !== '' ? name : '—';
}

export function lastLoginText(lastLogin) {
  if (typeof lastLogin !== 'string' || lastLogin === '') return 'Never';
  const d = new Date(lastLogin);
  return Number.isNaN(d.getTime()) ? lastLogin : d.toLocaleDateString();
}

/** The dialog's error for the first failing check, or null. */
export function invitationProblem({ email, tempPassword }) {
  if (email.trim() === '') return 'Email is required';
  if (tempPassword.length < 8) return 'Temporary password must be at least 8 characters';
  return null;
}

/** The invitation body: e-mail and name trimmed (a blank name left out), the password as typed. */
export function invitation({ email, name, tempPassword }) {
  const body = { email: email.trim() };
  if (name.trim() !== '') body.name = name.trim();
  body.tempPassword = tempPassword;
  return body;
}
