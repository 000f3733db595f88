import { X } from 'lucide-react';
import { classList } from '../../ui/classList.js';

// The connectors' dialogs: a box in three parts divided by lines (the title with its close cross,
// the body, the buttons), over a backdrop of the given darkness.
export const DIALOG_BUTTON = 'inline-flex items-center justify-center gap-gap-xs self-start py-gap-sm px-grid-gap-sm border rounded-button font-medium';
export const PRIMARY_BUTTON = `${DIALOG_BUTTON} border-transparent bg-accent text-text-on-accent cursor-pointer disabled:opacity-50 disabled:cursor-not-allowed`;
export const GHOST_BUTTON = `${DIALOG_BUTTON} border-border bg-bg-card text-text-normal cursor-pointer`;

export default function DialogFrame({ as: Tag = 'div', backdrop, label, title, footer, onClose, onBackdropClick, children, ...rest }) {
  return (
    <div className={classList('fixed inset-0 z-50 flex items-center justify-center', backdrop)} onClick={onBackdropClick}>
      <Tag
        {...rest}
        className="w-[440px] max-w-[90vw] max-h-[90vh] overflow-y-auto bg-bg-card rounded-card text-text-strong text-body"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex justify-between items-center py-grid-gap px-modal-padding border-b border-border">
          {title}
          <button type="button" className="inline-flex p-gap-2xs border-0 bg-transparent text-text-muted cursor-pointer" aria-label="Close" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="flex flex-col gap-grid-gap-sm py-grid-gap px-modal-padding">{children}</div>
        <div className="flex justify-end gap-gap-sm py-grid-gap px-modal-padding border-t border-border">{footer}</div>
      </Tag>
    </div>
  );
}
