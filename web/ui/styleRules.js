// What the linter refuses in the screens that draw with the token theme (eslint.config.js):
// colours written outside the tokens of ui/styles.css, in class strings and in style values.
// Hex colours are refused everywhere by their own rule; these add the rest.

// The stock palette's families: `text-gray-500`, `bg-red-600`, `border-blue-200/50` name a colour
// that no token stands for (the token classes are `text-text-muted`, `bg-danger`, ...).
const FAMILIES = 'slate|gray|zinc|neutral|stone|red|orange|amber|yellow|lime|green|emerald|teal|cyan|sky|blue|indigo|violet|purple|fuchsia|pink|rose';
const COLOUR_PREFIXES = 'text|bg|border(?:-[xytblrse])?|ring|ring-offset|outline|fill|stroke|from|via|to|divide|placeholder|decoration|accent|caret|shadow';

// CSS colour keywords (transparent, currentColor and inherit are not colours of their own).
const NAMED = new Set(
  (
    'aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown burlywood cadetblue ' +
    'chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan darkgoldenrod darkgray darkgreen darkgrey ' +
    'darkkhaki darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen darkslateblue darkslategray ' +
    'darkslategrey darkturquoise darkviolet deeppink deepskyblue dimgray dimgrey dodgerblue firebrick floralwhite forestgreen ' +
    'fuchsia gainsboro ghostwhite gold goldenrod gray green greenyellow grey honeydew hotpink indianred indigo ivory khaki ' +
    'lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan lightgoldenrodyellow lightgray lightgreen ' +
    'lightgrey lightpink lightsalmon lightseagreen lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime ' +
    'limegreen linen magenta maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen mediumslateblue ' +
    'mediumspringgreen mediumturquoise mediumvioletred midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive ' +
    'olivedrab orange orangered orchid palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru pink plum ' +
    'powderblue purple rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown seagreen seashell sienna silver skyblue ' +
    'slateblue slategray slategrey snow springgreen steelblue tan teal thistle tomato turquoise violet wheat white whitesmoke ' +
    'yellow yellowgreen'
  ).split(' '),
);

const FUNCTION = /\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(/i;
const PALETTE_CLASS = new RegExp(`(?:^|[\\s:!])-?(?:${COLOUR_PREFIXES})-(?:(?:${FAMILIES})-\\d{2,3}|white|black)(?:/\\d+)?(?=$|\\s)`);
const ARBITRARY = new RegExp(`(?:^|[\\s:!])(?:${COLOUR_PREFIXES})-\\[([^\\]]+)\\]`, 'g');
const ARBITRARY_PROPERTY = /\[(?:color|background(?:-color)?|border(?:-[a-z]+)?-color|fill|stroke|outline-color):([^\]]+)\]/g;

function namesColour(value) {
  return value
    .toLowerCase()
    .split(/[^a-z]+/)
    .some((word) => NAMED.has(word));
}

/**
 * Why a text (a class list, or any string of a screen) names a colour outside the tokens, or null.
 * Refused: colour functions (rgb(), hsl(), ...), the stock palette's utilities (text-gray-500,
 * bg-white), and arbitrary colour values in classes (bg-[red], text-[rgb(0,0,0)], [color:navy]).
 */
export function colourInText(text) {
  if (FUNCTION.test(text)) return 'a colour function (rgb(), hsl(), ...)';
  const palette = PALETTE_CLASS.exec(text);
  if (palette) return `the palette class "${palette[0].trim().replace(/^[:!]/, '')}"`;
  for (const [whole, value] of text.matchAll(ARBITRARY)) {
    if (value.startsWith('var(--color-') || !namesColour(value.replace(/_/g, ' '))) continue;
    return `the colour value "${whole.trim()}"`;
  }
  for (const [whole, value] of text.matchAll(ARBITRARY_PROPERTY)) {
    if (!value.startsWith('var(--color-')) return `the colour value "${whole}"`;
  }
  return null;
}

const COLOUR_PROPERTY = /colou?r|background|border|fill|stroke|outline|shadow/i;

/** Why a style property's literal value names a colour outside the tokens, or null. */
export function colourInStyle(property, value) {
  if (typeof value !== 'string') return null;
  if (FUNCTION.test(value)) return 'a colour function (rgb(), hsl(), ...)';
  if (COLOUR_PROPERTY.test(property) && namesColour(value)) return `the colour name in "${value}"`;
  return null;
}
