import { Pencil, Trash2 } from 'lucide-react';

// Their look is the style sheet's `.row-button` (drawn by class: a list shows many of them).

/** The pencil button of a row, in the accent colour. */
export function EditButton({ title, onClick }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className="row-button row-button--edit">
      <Pencil size={16} aria-hidden="true" />
    </button>
  );
}

/** The trash button of a row, in red. */
export function DeleteButton({ title, onClick }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className="row-button row-button--delete">
      <Trash2 size={16} aria-hidden="true" />
    </button>
  );
}
