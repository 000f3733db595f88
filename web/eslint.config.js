// Boundaries of the front end, checked on every test run (`npm run lint`):
// - only web/bridge/ reaches the native side: `invoke` and the shell's message handlers stay there;
// - screen folders do not import each other (shared code lives in web/ui/ and web/case/);
// - every module takes its colours from the style sheet's tokens, never as hex (tests excepted:
//   they state the colour a token must stand for);
// - every screen draws with the token theme: no
//   static inline style (`style={{...}}` whose values are all literals: use utility classes) and no
//   colour outside the tokens: no rgb()/hsl(), no palette class (`text-gray-500`, `bg-white`), no
//   colour name in a style value or an arbitrary class value (ui/styleRules.js decides).
import { dirname, relative, resolve, sep } from 'node:path';
import { colourInStyle, colourInText } from './ui/styleRules.js';

const WEB = dirname(new URL(import.meta.url).pathname);
const BRIDGE = resolve(WEB, 'bridge');
const SCREENS = resolve(WEB, 'screens');

const within = (path, dir) => path === dir || path.startsWith(dir + sep);
const screenOf = (path) => (within(path, SCREENS) ? relative(SCREENS, path).split(sep)[0] : null);
const withoutExtension = (path) => path.replace(/\.(js|jsx|mjs)$/, '');

const boundaries = {
  meta: {
    type: 'problem',
    messages: {
      invoke: '`invoke` stays inside web/bridge/: call the native side through a bridge wrapper.',
      crossScreen: 'Screen folders do not import each other ("{{from}}" imports "{{to}}"); move shared code to web/ui/ or web/case/.',
    },
    schema: [],
  },
  create(context) {
    const file = resolve(context.filename);
    const inBridge = within(file, BRIDGE);
    const ownScreen = screenOf(file);
    const check = (node, sourceNode, importedNames) => {
      const source = sourceNode?.value;
      if (typeof source !== 'string' || !source.startsWith('.')) return;
      const target = resolve(dirname(file), source);
      if (!inBridge && within(target, BRIDGE)) {
        if (withoutExtension(target) === resolve(BRIDGE, 'invoke') || importedNames.includes('invoke')) {
          context.report({ node, messageId: 'invoke' });
        }
      }
      const targetScreen = screenOf(target);
      if (ownScreen !== null && targetScreen !== null && targetScreen !== ownScreen) {
        context.report({ node, messageId: 'crossScreen', data: { from: ownScreen, to: targetScreen } });
      }
    };
    const names = (specifiers = []) =>
      specifiers.map((s) => (s.type === 'ImportSpecifier' ? s.imported.name : s.type === 'ExportSpecifier' ? s.local.name : ''));
    return {
      ImportDeclaration: (node) => check(node, node.source, names(node.specifiers)),
      ExportNamedDeclaration: (node) => check(node, node.source, names(node.specifiers)),
      ExportAllDeclaration: (node) => check(node, node.source, ['invoke']),
      ImportExpression: (node) => check(node, node.source, []),
    };
  },
};

const isLiteralValue = (node) =>
  node.type === 'Literal' ||
  (node.type === 'TemplateLiteral' && node.expressions.length === 0) ||
  (node.type === 'UnaryExpression' && node.argument.type === 'Literal');

const styling = {
  meta: {
    type: 'problem',
    messages: {
      staticStyle: 'A style whose values are all fixed belongs in utility classes of the token theme (ui/tokenTheme.js); `style` is for values computed at run time.',
      colour: 'Use a colour token of ui/styles.css (its utility class, e.g. text-text-muted, or var(--color-...)), not {{what}}.',
    },
    schema: [],
  },
  create(context) {
    const text = (node, value) => {
      const problem = colourInText(value);
      if (problem) context.report({ node, messageId: 'colour', data: { what: problem } });
    };
    return {
      Literal: (node) => typeof node.value === 'string' && text(node, node.value),
      TemplateElement: (node) => text(node, node.value.cooked ?? node.value.raw),
      JSXAttribute(node) {
        if (node.name.name !== 'style' || node.value?.type !== 'JSXExpressionContainer') return;
        const object = node.value.expression;
        if (object.type !== 'ObjectExpression') return;
        const fixed = object.properties.every((p) => p.type === 'Property' && !p.computed && isLiteralValue(p.value));
        if (fixed) context.report({ node, messageId: 'staticStyle' });
        for (const p of object.properties) {
          if (p.type !== 'Property' || p.value.type !== 'Literal') continue;
          const key = p.key.type === 'Identifier' ? p.key.name : String(p.key.value);
          const problem = colourInText(String(p.value.value)) ? null : colourInStyle(key, p.value.value);
          if (problem) context.report({ node: p, messageId: 'colour', data: { what: problem } });
        }
      },
    };
  },
};

const NATIVE_GLOBALS = [
  { selector: "MemberExpression[property.name='webkit']", message: 'The native bridge is reached only from web/bridge/.' },
  { selector: "MemberExpression[property.name='messageHandlers']", message: 'The native bridge is reached only from web/bridge/.' },
  { selector: 'Identifier[name=/^__TAURI/]', message: 'The native bridge is reached only from web/bridge/.' },
  { selector: "Identifier[name='webkit']", message: 'The native bridge is reached only from web/bridge/.' },
];
const HEX = '/#([0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})\\b/';
const HEX_COLOURS = [
  { selector: `Literal[value=${HEX}]`, message: 'Use a colour token of ui/styles.css (var(--color-...)), not a hex colour.' },
  { selector: `TemplateElement[value.raw=${HEX}]`, message: 'Use a colour token of ui/styles.css (var(--color-...)), not a hex colour.' },
];

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  {
    files: ['**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    plugins: { quild: { rules: { boundaries, styling } } },
    rules: {
      'quild/boundaries': 'error',
      'no-restricted-syntax': ['error', ...NATIVE_GLOBALS, ...HEX_COLOURS],
    },
  },
  {
    files: ['**/*.{js,jsx}'],
    ignores: ['**/*.test.{js,jsx}', '*.config.js', 'ui/styleRules.js'],
    rules: { 'quild/styling': 'error' },
  },
  {
    // The palette is written out only where tokens are defined (ui/styles.css, the utility-class
    // theme); tests state in hex the colour a token must stand for; this file spells the pattern.
    files: ['**/*.test.{js,jsx,mjs}', 'tailwind.config.js', 'eslint.config.js'],
    rules: { 'no-restricted-syntax': ['error', ...NATIVE_GLOBALS] },
  },
  {
    files: ['bridge/**'],
    rules: { 'no-restricted-syntax': ['error', ...HEX_COLOURS] },
  },
  {
    files: ['bridge/**/*.test.{js,jsx,mjs}'],
    rules: { 'no-restricted-syntax': 'off' },
  },
];
