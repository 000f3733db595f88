import { describe, expect, it } from 'vitest';
import { csvCell, csvText } from './csv.js';

describe('csvCell', () => {
  it.each([
    ['plain', 'plain'],
    ['', ''],
    ['a=b', 'a=b'],
    ["'quoted already", "'quoted already"],
    ['=SUM(A1:A2)', "'=SUM(A1:A2)"],
    ['+1 555 0100', "'+1 555 0100"],
    ['-2+3', "'-2+3"],
    ['@cmd', "'@cmd"],
    ['\tindented', "'\tindented"],
    ['\rreturn', `"'\rreturn"`],
    ['=HYPERLINK("http://x","y")', `"'=HYPERLINK(""http://x"",""y"")"`],
    ['=1,2', `"'=1,2"`],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    [' =leading space', ' =leading space'],
    [0, '0'],
    [-5, '-5'],
    [12.5, '12.5'],
  ])('%j is written %j', (value, expected) => {
    expect(csvCell(value)).toBe(expected);
  });
});

describe('csvText', () => {
  it('joins cells by commas and lines by line feeds, none at the end', () => {
    expect(csvText([['A', 'B'], ['=x', 1]])).toBe("A,B\n'=x,1");
    expect(csvText([['A']])).toBe('A');
  });
});
