// The utility-class theme made from the design tokens of ui/styles.css, so every colour, radius,
// type size, spacing, size and shadow is written once, in the style sheet, and the classes name it:
//
//   --color-NAME        colour NAME         text-NAME, bg-NAME, border-NAME (e.g. bg-bg-card, text-text-muted)
//   --font-size-NAME    type size NAME      text-NAME (e.g. text-page-title); the line height stays inherited
//   --font-weight-NAME  weight NAME         font-NAME (e.g. font-semibold)
//   --radius-NAME       corner NAME         rounded-NAME (e.g. rounded-card)
//   --shadow-NAME       shadow NAME         shadow-NAME (e.g. shadow-card-hover)
//   --space-NAME        spacing NAME        p-NAME, m-NAME, gap-NAME, w-NAME, ... (e.g. p-card-padding)
//   --font-family       the sans family     font-sans (and the page base)
//   any other --NAME    a size, as spacing  w-NAME, h-NAME, ... (e.g. w-sidebar-width, h-header-height)
//
// Tokens whose value is not one plain value (--transition-fast) are left out.

const SKIPPED = new Set(['--transition-fast']);

/** The token names declared in a style sheet's text, in order, each once. */
export function tokenNames(css) {
  const names = [];
  for (const [, name] of css.matchAll(/(--[\w-]+)\s*:/g)) if (!names.includes(name)) names.push(name);
  return names;
}

/** The theme extension for the given token names. */
export function tokenTheme(names) {
  const theme = { colors: {}, fontSize: {}, fontWeight: {}, borderRadius: {}, boxShadow: {}, spacing: {}, fontFamily: {} };
  const groups = [
    ['--color-', 'colors'],
    ['--font-size-', 'fontSize'],
    ['--font-weight-', 'fontWeight'],
    ['--radius-', 'borderRadius'],
    ['--shadow-', 'boxShadow'],
    ['--space-', 'spacing'],
  ];
  for (const name of names) {
    if (SKIPPED.has(name)) continue;
    const value = `var(${name})`;
    if (name === '--font-family') {
      theme.fontFamily.sans = [value];
      continue;
    }
    const group = groups.find(([prefix]) => name.startsWith(prefix));
    if (group) theme[group[1]][name.slice(group[0].length)] = value;
    else theme.spacing[name.slice(2)] = value;
  }
  return theme;
}

/** The colour names the theme knows: the only ones a screen may write in a class. */
export function tokenColourNames(names) {
  return Object.keys(tokenTheme(names).colors);
}
