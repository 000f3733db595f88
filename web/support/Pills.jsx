import { priorityLook, spacedCode, statusLook } from './tickets.js';
import { textOf } from '../ui/replyShape.js';

const pill = { display: 'inline-block', padding: '2px 10px', borderRadius: 9999, fontSize: 12, fontWeight: 600, whiteSpace: 'nowrap' };

/** A ticket's status, underscores shown as spaces. */
export function StatusPill({ status }) {
  const { color, background } = statusLook(status);
  return <span style={{ ...pill, color, background }}>{spacedCode(textOf(status))}</span>;
}

/** A ticket's priority code. */
export function PriorityPill({ priority }) {
  const { color, background } = priorityLook(priority);
  return <span style={{ ...pill, color, background }}>{textOf(priority)}</span>;
}
