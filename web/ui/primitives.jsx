// The shared look of the screens. Every screen draws with the utility classes of the token theme
// (ui/tokenTheme.js: `bg-bg-card`, `text-text-muted`, `rounded-card`, `text-page-title`, ...) and,
// for the looks that repeat, with these components:
//
//   Button        primary / ghost / ghost-danger (red text and line) / danger; size "sm"; iconOnly; fullWidth; loading disables it
//   EntryLayout   the centred card of the sign-in, unlock and set-up screens; LogoBlock its wordmark
//   TextInput, FieldLabel    a form input and its label
//   ErrorBanner   a failure text in a red box (nothing for an empty text)
//   FailureBanner a page that could not load: the text and an underlined Retry (an icon makes it one line)
//   Modal         the one dialog frame: dimmed backdrop, box, close cross, title, body, footer; size md, wide, sheet or lg;
//                 layout corner, titled (cross in the title row), divided or sheet (lines between the parts)
//   Spinner       the turning ring with the role "status" and the name "Loading"; size in px
//   PageHead      a page's heading with its subtitle, an optional icon, badge and actions at the right; size sm/md/lg, bold, tight
//   Card          a white box: "panel" (grey line, 8 px corners) or "tile" (border line, 12 px corners)
//   Badge         a small round-ended label in a token tone or the colours it is given (from data); size sm/lg
//   EmptyState    the centred note where content is still to come, or of a list with no rows; icon and title
//   Table         a table whose plain <th> and <td> cells take the list look: framed, or inside a card; caps headers
//
// Spacing around a component (margins, its padding where screens differ) comes from `className`.
// `style` is only for values known at run time (a colour from data, a computed size).
import { classList } from './classList.js';

const BUTTON_COLOURS = {
  primary: 'bg-accent text-text-on-accent border-transparent',
  ghost: 'bg-bg-card text-text-normal border-border',
  'ghost-danger': 'bg-bg-card text-danger border-danger-border',
  danger: 'bg-danger text-text-on-accent border-transparent',
};
const ICON_ONLY_COLOURS = {
  primary: 'text-accent',
  ghost: 'text-text-normal',
  danger: 'text-danger',
};

/** The classes of a Button: its base, colours, padding and type size, then the caller's. */
export function buttonClasses({ variant = 'primary', size = 'md', iconOnly = false, fullWidth = false, className } = {}) {
  const padding = iconOnly ? 'p-1 gap-0' : fullWidth ? 'px-5 py-3 gap-2' : size === 'sm' ? 'px-3 py-1.5 gap-2' : 'px-4 py-2 gap-2';
  const type = fullWidth ? 'text-button-lg' : size === 'sm' ? 'text-body-sm' : 'text-body';
  return classList(
    'inline-flex items-center justify-center leading-[1.4] font-sans font-medium rounded-button border whitespace-nowrap cursor-pointer',
    '[transition:opacity_var(--transition-fast)] disabled:opacity-50 disabled:cursor-not-allowed',
    'focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent',
    iconOnly ? `bg-transparent border-transparent ${ICON_ONLY_COLOURS[variant] ?? ''}` : (BUTTON_COLOURS[variant] ?? 'border-transparent'),
    padding,
    type,
    fullWidth ? 'w-full' : '',
    className,
  );
}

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
  return (
    <button
      {...rest}
      type={type}
      className={buttonClasses({ variant, size, iconOnly, fullWidth, className })}
      disabled={Boolean(disabled || loading)}
    >
      {children}
    </button>
  );
}

export const ENTRY_CARD = 'bg-bg-card rounded-card shadow-entry-card w-full max-w-entry-card-width p-10';

export function EntryLayout({ children }) {
  return (
    <div className="flex items-center justify-center min-h-screen bg-bg-entry">
      <div className={ENTRY_CARD}>{children}</div>
    </div>
  );
}

export function ErrorBanner({ message }) {
  if (message === undefined || message === null || message === '') return null;
  return (
    <div data-testid="error-banner" className="bg-danger-tint border border-danger-border text-danger rounded-lg font-sans text-body leading-[1.4] p-3 mb-4">
      {message}
    </div>
  );
}

/**
 * A page whose data could not be read: the failure text and a Retry that reads again. With an
 * `icon` it is one line: the icon, the text taking the width, Retry (when `onRetry` is given) at
 * the right end; its padding then comes from `className`.
 */
export function FailureBanner({ message, onRetry, icon, className }) {
  const retry = onRetry ? (
    <button type="button" onClick={onRetry} className="text-danger underline">
      Retry
    </button>
  ) : null;
  const colours = 'text-danger bg-danger-tint border border-danger-border rounded-lg';
  if (icon) {
    return (
      <div role="alert" className={classList('flex items-center gap-2 text-body', colours, className)}>
        {icon}
        <span className="flex-1">{message}</span>
        {retry}
      </div>
    );
  }
  return (
    <div role="alert" className={classList('p-5', colours, className)}>
      {message} {retry}
    </div>
  );
}

export function LogoBlock({ subtitle }) {
  return (
    <div className="text-center mb-8">
      <h1 data-testid="logo-wordmark" className="text-brand-red font-sans text-logo font-bold tracking-[.5px] mb-2">
        QUILD
      </h1>
      {subtitle ? (
        <p data-testid="logo-subtitle" className="text-text-muted font-sans text-body">
          {subtitle}
        </p>
      ) : null}
    </div>
  );
}

export const INPUT =
  'block w-full box-border font-sans text-body text-text-strong bg-bg-card border border-border rounded-input px-3 py-2 ' +
  '[transition:border-color_var(--transition-fast)] focus:border-accent focus:[outline:none] ' +
  'disabled:opacity-60 disabled:cursor-not-allowed placeholder:text-text-dim';

export function TextInput({ className, inputRef, ...rest }) {
  return <input {...rest} ref={inputRef} className={classList(INPUT, className)} />;
}

export function FieldLabel({ className, children, ...rest }) {
  return (
    <label {...rest} className={classList('block font-sans text-label font-medium text-text-normal mb-1', className)}>
      {children}
    </label>
  );
}

function CloseCross({ size }) {
  return (
    <svg
      width={size}
      height={size}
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

// The box's width: "md" (the default) the dialog width; "wide" 480 px; "sheet" the window's width
// up to 448 px; "lg" up to 600 px, scrolling past 80 % of the window's height, for long read-only
// details.
const MODAL_SIZES = {
  md: 'w-modal-width max-w-modal-max-width',
  wide: 'w-[480px] max-w-modal-max-width',
  sheet: 'w-full max-w-md',
  lg: 'w-[90%] max-w-[600px] max-h-[80vh] overflow-y-auto',
};

// The arrangements of the box.
//   corner   the close cross in the box's top right corner, then the title, the body, the footer
//   titled   the title (a heading) and the cross on one row; the backdrop scrolls when the box is
//            taller than the window, and the box is not marked modal (the case forms)
//   divided  title row, body and footer divided by lines; the box has no shadow, scrolls past 90 %
//            of the window's height and is filled edge to edge by its parts (the connectors)
//   sheet    divided too, with 16 px padding all round, a larger title, 8 px corners, a deep shadow
//            and a width of 448 px at most (the calendar's event form)
const MODAL_LAYOUTS = {
  corner: {
    overlay: 'items-center justify-center',
    box: 'relative rounded-card shadow-card-hover p-modal-padding',
    cross: 'absolute top-3 right-3 p-1',
    title: 'font-sans text-section-heading font-semibold text-text-strong mb-4',
    body: 'font-sans text-body text-text-normal',
    footer: 'flex justify-end gap-2 mt-5',
  },
  titled: {
    overlay: 'overflow-y-auto p-4',
    box: 'm-auto rounded-card shadow-card-hover p-modal-padding',
    notModal: true,
    head: 'flex items-center justify-between mb-4',
    cross: 'p-1',
    heading: 'h2',
    title: 'text-section-heading font-semibold text-text-strong',
    footer: 'flex justify-end gap-2 mt-5',
  },
  divided: {
    overlay: 'items-center justify-center',
    box: 'rounded-card max-h-[90vh] overflow-y-auto text-text-strong text-body',
    head: 'flex justify-between items-center py-grid-gap px-modal-padding border-b border-border',
    cross: 'p-1',
    crossSize: 18,
    title: 'text-card-heading font-semibold',
    body: 'flex flex-col gap-grid-gap-sm py-grid-gap px-modal-padding',
    footer: 'flex justify-end gap-gap-sm py-grid-gap px-modal-padding border-t border-border',
  },
  sheet: {
    overlay: 'items-center justify-center',
    box: 'rounded-lg shadow-xl max-h-[90vh] overflow-y-auto',
    head: 'flex items-center justify-between p-4 border-b border-border',
    heading: 'h2',
    title: 'text-xl font-semibold',
    body: 'p-4 space-y-4',
    footer: 'flex items-center justify-end gap-2 p-4 border-t border-border',
  },
};

// The backdrop's darkness.
const MODAL_DIMS = { full: 'bg-overlay', half: 'bg-overlay-half' };

/**
 * A dialog over a dimmed backdrop (nothing while `open` is false). `label` names the box for
 * assistive technology; `as` draws the box as another element (a form) and the remaining props
 * go to it. A click on the backdrop calls `onClose` unless `closeOnOverlayClick` is false.
 */
export function Modal({ open, onClose, title, footer, size = 'md', layout = 'corner', dim = 'full', closeOnOverlayClick = true, label, as: Tag = 'div', children, ...rest }) {
  if (!open) return null;
  const look = MODAL_LAYOUTS[layout];
  const onOverlayClick = () => {
    if (closeOnOverlayClick && onClose) onClose();
  };
  const cross = (
    <button
      type="button"
      className={classList(
        look.cross,
        'rounded-nav-item inline-flex items-center justify-center text-text-muted cursor-pointer hover:text-text-strong hover:bg-accent-tint',
      )}
      aria-label="Close"
      onClick={() => onClose && onClose()}
    >
      <CloseCross size={look.crossSize ?? 20} />
    </button>
  );
  const Heading = look.heading ?? 'div';
  const heading = title ? <Heading className={look.title}>{title}</Heading> : null;
  return (
    <div className={classList('fixed inset-0 z-[1000] flex', MODAL_DIMS[dim], look.overlay)} onClick={onOverlayClick}>
      <Tag
        {...rest}
        data-testid="modal"
        role="dialog"
        aria-modal={look.notModal ? undefined : 'true'}
        aria-label={label}
        className={classList('bg-bg-card', look.box, MODAL_SIZES[size])}
        onClick={(e) => e.stopPropagation()}
      >
        {look.head ? (
          <div className={look.head}>
            {heading}
            {cross}
          </div>
        ) : (
          <>
            {cross}
            {heading}
          </>
        )}
        {look.body ? <div className={look.body}>{children}</div> : children}
        {footer ? <div className={look.footer}>{footer}</div> : null}
      </Tag>
    </div>
  );
}

// The ring turns on its own layer, so its frames do not repaint the page while a large list is
// being read. `size` is its width in px: 40 for a page (the dashboard), 32 above a line of text or
// in a calendar's place.
export function Spinner({ size = 40 }) {
  return (
    <div
      className="border-[3px] border-border border-t-accent rounded-full animate-[spinner-rotate_.8s_linear_infinite] will-change-transform"
      role="status"
      aria-label="Loading"
      style={{ width: size, height: size }}
    />
  );
}

/**
 * A page's heading. `tone` "app" (the default): a semibold title in the strong text colour and a
 * muted subtitle; "report": a medium-weight title in the heading colour and a subtitle in the
 * side bar's text colour. `size` "lg" takes the larger title size, "md" the smaller one of the
 * list pages; `bold` a bold title; `tight` puts the subtitle 4 px below the title instead of 8.
 * `icon`, `badge` and `actions` are drawn beside the title.
 */
export function PageHead({ title, subtitle, icon, badge, actions, tone = 'app', size, bold = false, tight = false, className, subtitleClassName }) {
  const report = tone === 'report';
  const gap = subtitle ? (tight ? 'mb-1' : 'mb-2') : '';
  const weight = bold ? 'font-bold' : report ? 'font-medium' : 'font-semibold';
  const heading = (
    <h1 className={classList(TITLE_SIZES[size] ?? 'text-page-title', weight, report ? 'text-text-heading' : 'text-text-strong', icon || badge || actions ? '' : gap)}>
      {title}
    </h1>
  );
  const named =
    icon || badge ? (
      <div className={classList('flex items-center gap-3', actions ? '' : gap)}>
        {icon}
        {heading}
        {badge}
      </div>
    ) : (
      heading
    );
  return (
    <div className={className}>
      {actions ? <div className={classList('flex justify-between items-center', gap)}>{named}{actions}</div> : named}
      {subtitle ? <p className={classList(report ? 'text-nav text-text-sidebar' : 'text-text-muted', subtitleClassName)}>{subtitle}</p> : null}
    </div>
  );
}

const TITLE_SIZES = { sm: 'text-page-title-sm', md: 'text-card-value', lg: 'text-page-title-lg' };

const CARD_TONES = {
  panel: 'bg-bg-card border border-border-sidebar rounded-lg',
  tile: 'bg-bg-card border border-border rounded-card',
};

/** A white box; padding and margins come from `className`. */
export function Card({ as: Tag = 'div', tone = 'panel', className, children, ...rest }) {
  return (
    <Tag {...rest} className={classList(CARD_TONES[tone], className)}>
      {children}
    </Tag>
  );
}

const BADGE_TONES = {
  accent: 'bg-accent-tint text-accent',
  success: 'bg-badge-success-bg text-badge-success-text',
  danger: 'bg-badge-danger-bg text-badge-danger-text',
  neutral: 'bg-badge-neutral-bg text-badge-neutral-text',
  info: 'bg-badge-info-bg text-badge-info-text',
  warning: 'bg-badge-warning-bg text-badge-warning-text',
};
const BADGE_SIZES = {
  sm: 'px-2 py-0.5 text-badge font-medium',
  md: 'px-2.5 py-0.5 text-label-sm font-semibold',
  lg: 'px-2.5 py-1 text-label-sm font-semibold',
};

/**
 * A small label with round ends that does not wrap: in a token `tone` (accent, success, danger,
 * neutral, info, warning) or in the text and background colours given (from data). `size` "sm"
 * takes the smaller type of the debtor profile's lists, "lg" the taller box of the audit log.
 */
export function Badge({ tone, color, background, size = 'md', children }) {
  return (
    <span
      className={classList('inline-block rounded-full whitespace-nowrap', BADGE_SIZES[size], BADGE_TONES[tone])}
      style={tone ? undefined : { color, background }}
    >
      {children}
    </span>
  );
}

const EMPTY_TONES = {
  note: 'border border-border-sidebar bg-bg-card rounded-nav-item p-10 text-text-faint',
  list: 'border border-border-sidebar bg-bg-sidebar rounded-button p-8 text-text-subdued',
  plain: 'flex flex-col items-center gap-2 p-12',
};

/**
 * The centred note where content is still to come: "note" (the default) framed for a page,
 * "list" framed in the grey of the table headers for a list with no rows, "plain" without a frame
 * inside a list's own box. With `icon` or `title` it is the icon, the title in bold and the text
 * in muted colour below each other.
 */
export function EmptyState({ tone = 'note', icon, title, children, className }) {
  const classes = classList('text-center', EMPTY_TONES[tone], className);
  if (!icon && !title) return <div className={classes}>{children}</div>;
  return (
    <div className={classes}>
      {icon}
      {title ? <div className="text-card-heading font-semibold text-text-strong">{title}</div> : null}
      <div className="text-body text-text-muted">{children}</div>
    </div>
  );
}

// Header and body cells are styled from the table, so callers write plain <th> and <td>.
const TABLE_TONES = {
  framed:
    'border-separate border-spacing-0 overflow-hidden border border-border-sidebar rounded-button bg-bg-card ' +
    '[&_th]:py-list-row-padding-y [&_th]:px-list-row-padding-x [&_th]:bg-bg-sidebar [&_th]:text-text-subdued [&_th]:text-label ' +
    '[&_th]:font-medium [&_th]:text-left [&_th]:border-b [&_th]:border-border-sidebar ' +
    '[&_td]:py-list-row-padding-y [&_td]:px-list-row-padding-x [&_td]:text-text-heading [&_td]:text-body ' +
    '[&_td]:border-b [&_td]:border-border-sidebar [&_tbody_tr:last-child_td]:border-b-0',
  card:
    'border-collapse [&_th]:py-3 [&_th]:px-4 [&_th]:text-left [&_th]:text-label-sm [&_th]:font-semibold [&_th]:text-text-muted ' +
    '[&_th]:bg-bg-main [&_th]:border-b [&_th]:border-border ' +
    '[&_td]:py-3 [&_td]:px-4 [&_td]:text-body [&_td]:text-text-normal [&_td]:border-b [&_td]:border-border [&_tbody_tr:last-child_td]:border-b-0',
};

// The cells of the "card" tone as class lists, for a table that styles each cell itself (the
// collections' virtual list, whose rows have a fixed height): the same look without the padding
// above and below.
export const TABLE_HEAD_CELL = 'px-4 text-left text-label-sm font-semibold text-text-muted bg-bg-main border-b border-border';
export const TABLE_CELL = 'px-4 text-body text-text-normal border-b border-border';

/**
 * A table. `tone` "framed" (the default): in its own frame with 8 px corners, a grey header row in
 * the side bar's colours, lines between rows and none below the last (the users). "card": inside a
 * card that frames it, a header row in small semibold muted type on the page's grey, 12 px by
 * 16 px cells, lines between rows and none below the last (the audit log, the data-flow audit, My
 * Requests). `caps` sets the header texts in capitals, 0.5 px apart.
 */
export function Table({ tone = 'framed', caps = false, className, children, ...rest }) {
  return (
    <table {...rest} className={classList('w-full', TABLE_TONES[tone], caps ? '[&_th]:uppercase [&_th]:tracking-[0.5px]' : '', className)}>
      {children}
    </table>
  );
}
