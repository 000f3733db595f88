// Fixed contents of the upload screen and the small texts it derives from the chosen file.

export const MODES = {
  structured: {
    icon: '📊',
    title: 'Structured Data',
    line: 'Upload data in predefined formats',
    supported: 'Supported: CSV, Excel, JSON, XML',
    accept: '.csv,.xlsx,.xls,.json,.xml',
    heading: 'Structured',
    tiles: [
      ['📊', 'CSV', 'Comma-separated values'],
      ['📈', 'Excel', '.xlsx, .xls files'],
      ['🔢', 'JSON', 'JSON array of debtor objects'],
      ['📋', 'XML', 'XML structured data'],
    ],
  },
  unstructured: {
    icon: '📄',
    title: 'Unstructured Data',
    line: 'Upload and extract data from documents',
    supported: 'Supported: PDF, Images, Text, Email',
    accept: '.pdf,.jpg,.jpeg,.png,.txt,.eml',
    heading: 'Unstructured',
    tiles: [
      ['📕', 'PDF', 'Extract data from PDF invoices'],
      ['🖼️', 'Images', 'JPG, PNG, TIFF with OCR'],
      ['📝', 'Text', '.txt, .log files'],
      ['✉️', 'Email', '.eml, .msg files'],
    ],
  },
};

const ICONS = {
  csv: '📊',
  xlsx: '📈',
  xls: '📈',
  json: '🔢',
  xml: '📋',
  pdf: '📕',
  jpg: '🖼️',
  jpeg: '🖼️',
  png: '🖼️',
  txt: '📝',
  eml: '✉️',
};

/** The drop zone's icon: 📤 without a file, else by the name's last extension in lower case. */
export function fileIcon(name) {
  if (name === null || name === undefined) return '📤';
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  return Object.hasOwn(ICONS, extension) ? ICONS[extension] : '📄';
}

/** The size after the chosen file's name: "(" bytes/1024 with one decimal " KB)". */
export function sizeText(bytes) {
  return `(${(bytes / 1024).toFixed(1)} KB)`;
}

/** What the progress line says while an import runs. */
export function progressText(progress) {
  if (!progress) return '';
  if (progress.stage === 'reading') return 'Reading file...';
  if (progress.stage === 'parsing') {
    return `Reading rows: ${progress.read.toLocaleString('en-US')} of ${progress.total.toLocaleString('en-US')}`;
  }
  if (progress.stage === 'storing') return `Storing ${progress.count.toLocaleString('en-US')} debtor(s) in the local database...`;
  return '';
}

/** The share of the work done, 0 to 1, or null while it cannot be told (the final store). */
export function progressShare(progress) {
  if (!progress) return 0;
  if (progress.stage === 'reading') return 0;
  if (progress.stage === 'parsing') return progress.total === 0 ? 1 : progress.read / progress.total;
  return null;
}
