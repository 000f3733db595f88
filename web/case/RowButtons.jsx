import { Pencil, Trash2 } from 'lucide-react';

// A list shows these buttons on every row, so each icon is drawn once, in a sprite that the page
// renders with `<RowIconSprite />`, and every button shows it through `<use>`: two elements per
// icon instead of the icon's whole drawing. Their look is the style sheet's `.row-button`.

const ICONS = [
  ['row-icon-edit', Pencil],
  ['row-icon-delete', Trash2],
];

/** The row icons' drawings, once per page that shows row buttons. */
export function RowIconSprite() {
  return (
    <svg aria-hidden="true" width="0" height="0" style={{ position: 'absolute' }}>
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

/** The pencil button of a row, in the accent colour. */
export function EditButton({ title, onClick }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className="row-button row-button--edit">
      <RowIcon id="row-icon-edit" />
    </button>
  );
}

/** The trash button of a row, in red. */
export function DeleteButton({ title, onClick }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className="row-button row-button--delete">
      <RowIcon id="row-icon-delete" />
    </button>
  );
}
