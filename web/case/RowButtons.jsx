import { Pencil, Trash2 } from 'lucide-react';

const base = { padding: 6, borderRadius: 6, display: 'inline-flex', alignItems: 'center', justifyContent: 'center' };

/** The pencil button of a row, in the accent colour. */
export function EditButton({ title, onClick }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} style={{ ...base, color: 'var(--color-accent)' }}>
      <Pencil size={16} aria-hidden="true" />
    </button>
  );
}

/** The trash button of a row, in red. */
export function DeleteButton({ title, onClick }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} style={{ ...base, color: 'var(--color-danger)' }}>
      <Trash2 size={16} aria-hidden="true" />
    </button>
  );
}
