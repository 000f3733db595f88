import { classList } from './classList.js';

export function Button({
  variant = 'primary',
  size = 'md',
  iconOnly = false,
  loading = false,
  fullWidth = false,
  disabled,
  className,
  type = 'button',
  children,
  ...rest
}) {
  const cls = classList(
    'btn',
    `btn--${variant}`,
    size === 'sm' ? 'btn--size-sm' : '',
    iconOnly ? 'btn--icon-only' : '',
    fullWidth ? 'btn--full' : '',
    className,
  );
  return (
    <button {...rest} type={type} className={cls} disabled={Boolean(disabled || loading)}>
      {children}
    </button>
  );
}

export function EntryLayout({ children }) {
  return (
    <div className="entry-backdrop">
      <div className="entry-card">{children}</div>
    </div>
  );
}

export function ErrorBanner({ message }) {
  if (message === undefined || message === null || message === '') return null;
  return <div className="error-banner">{message}</div>;
}

export function LogoBlock({ subtitle }) {
  return (
    <div className="quild-logo">
      <h1 className="quild-logo__wordmark">QUILD</h1>
      {subtitle ? <p className="quild-logo__subtitle">{subtitle}</p> : null}
    </div>
  );
}

export function TextInput({ className, inputRef, ...rest }) {
  return <input {...rest} ref={inputRef} className={classList('input', className)} />;
}

export function FieldLabel({ className, children, ...rest }) {
  return (
    <label {...rest} className={classList('label', className)}>
      {children}
    </label>
  );
}

function CloseCross() {
  return (
    <svg
      width="20"
      height="20"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.7"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M6 6 18 18" />
      <path d="M18 6 6 18" />
    </svg>
  );
}

export function Modal({ open, onClose, title, footer, closeOnOverlayClick = true, children }) {
  if (!open) return null;
  const onOverlayClick = () => {
    if (closeOnOverlayClick && onClose) onClose();
  };
  return (
    <div className="modal__overlay" onClick={onOverlayClick}>
      <div className="modal__box" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="modal__close" aria-label="Close" onClick={() => onClose && onClose()}>
          <CloseCross />
        </button>
        {title ? <div className="modal__title">{title}</div> : null}
        <div className="modal__body">{children}</div>
        {footer ? <div className="modal__footer">{footer}</div> : null}
      </div>
    </div>
  );
}

export function Spinner({ size = 40 }) {
  return <div className="spinner" role="status" aria-label="Loading" style={{ width: size, height: size }} />;
}
