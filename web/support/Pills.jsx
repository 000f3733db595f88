import { Badge } from '../ui/primitives.jsx';
import { priorityLook, spacedCode, statusLook } from './tickets.js';
import { textOf } from '../ui/replyShape.js';

/** A ticket's status, underscores shown as spaces. */
export function StatusPill({ status }) {
  const { color, background } = statusLook(status);
  return (
    <Badge color={color} background={background}>
      {spacedCode(textOf(status))}
    </Badge>
  );
}

/** A ticket's priority code. */
export function PriorityPill({ priority }) {
  const { color, background } = priorityLook(priority);
  return (
    <Badge color={color} background={background}>
      {textOf(priority)}
    </Badge>
  );
}
