import { Pencil, Trash2 } from 'lucide-react';

// A list shows these buttons on every row, so each icon is drawn once, in a sprite that the page
// renders with `<RowIconSprite />`, and every button shows it through `<use>`: two elements per
// icon instead of the icon's whole drawing.

const ICONS = [
  ['row-icon-edit', Pencil],
  ['row-icon-delete', Trash2],
];

/** The row icons' drawings, once per page that shows row buttons. */
export function RowIconSprite() {
  return (
    <svg aria-hidden="true" width="0" height="0" className="absolute">
      {ICONS.map(([id, Icon]) => (
        <symbol key={id} id={id} viewBox="0 0 24 24">
          <Icon size={24} />
        </symbol>
      ))}
    </svg>
  );
}

function RowIcon({ id }) {
  return (
    <svg width="16" height="16" aria-hidden="true">
      <use href={`#${id}`} />
    </svg>
  );
}

const ROW_BUTTON = 'p-1.5 rounded-nav-item inline-flex items-center justify-center';

/** The pencil button of a row, in the accent colour. */
export function EditButton({ title, onClick }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className={`${ROW_BUTTON} text-accent`}>
      <RowIcon id="row-icon-edit" />
    </button>
  );
}

/** The trash button of a row, in red. */
export function DeleteButton({ title, onClick }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className={`${ROW_BUTTON} text-danger`}>
      <RowIcon id="row-icon-delete" />
    </button>
  );
}
