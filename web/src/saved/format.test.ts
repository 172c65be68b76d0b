import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatDateTime, formatDuration, formatShortDate, parseServerTime, shortModelName } from './format';

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [undefined, '0s'],
    [null, '0s'],
    ['', '0s'],
    ['abc', '0s'],
    [-5, '0s'],
    [42, '42s'],
    [59.4, '59s'],
    [59.6, '1m'],
    [60, '1m'],
    [480, '8m'],
    [3599, '59m'],
    [3600, '1h 0m'],
    [3661, '1h 1m'],
    [7260, '2h 1m'],
    ['480', '8m'],
    [' 3661 ', '1h 1m'],
    ['Infinity', '0s'],
  ])('%j gives %s', (input, expected) => {
    expect(formatDuration(input as number | string | null | undefined)).toBe(expected);
  });
});

describe('parseServerTime', () => {
  it.each([
    ['2026-07-01 14:30:00.123456', new Date(2026, 6, 1, 14, 30, 0, 123)],
    ['2026-07-01T14:30:00.123456', new Date(2026, 6, 1, 14, 30, 0, 123)],
    ['  2026-07-01T14:30:00  ', new Date(2026, 6, 1, 14, 30, 0, 0)],
    ['2026-07-01T14:30:00', new Date(2026, 6, 1, 14, 30, 0)],
    ['2026-07-01T14:30:00.5', new Date(2026, 6, 1, 14, 30, 0, 500)],
    ['2026-07-01T14:30:00Z', new Date(Date.UTC(2026, 6, 1, 14, 30, 0))],
    ['2026-07-01 14:30:00.987654+02:00', new Date(Date.UTC(2026, 6, 1, 12, 30, 0, 987))],
  ])('%j parses', (text, expected) => {
    expect(parseServerTime(text)?.getTime()).toBe(expected.getTime());
  });

  describe('away from UTC (New York, UTC-4 in July)', () => {
    const zone = process.env.TZ;
    beforeAll(() => {
      process.env.TZ = 'America/New_York';
    });
    afterAll(() => {
      process.env.TZ = zone;
      if (zone === undefined) delete process.env.TZ;
    });

    it.each([
      // Without a zone, a date-time and a date alone are local time.
      ['2026-07-01', () => new Date(2026, 6, 1)],
      ['2026-07-01 14:30', () => new Date(2026, 6, 1, 14, 30)],
      ['2026-07-01t14:30:00', () => new Date(2026, 6, 1, 14, 30)],
      ['2026-07-01T14:30:00,5', () => new Date(2026, 6, 1, 14, 30, 0, 500)],
      ['2026-07-01 14:30:00,123456', () => new Date(2026, 6, 1, 14, 30, 0, 123)],
      // Every way of writing a zone.
      ['2026-07-01T14:30:00z', () => new Date(Date.UTC(2026, 6, 1, 14, 30))],
      ['2026-07-01T14:30:00+0000', () => new Date(Date.UTC(2026, 6, 1, 14, 30))],
      ['2026-07-01T14:30:00+00', () => new Date(Date.UTC(2026, 6, 1, 14, 30))],
      ['2026-07-01T14:30:00-0230', () => new Date(Date.UTC(2026, 6, 1, 17, 0))],
      ['2026-07-01 14:30:00.987654+05', () => new Date(Date.UTC(2026, 6, 1, 9, 30, 0, 987))],
    ])('%j parses', (text, expected) => {
      expect(new Date(2026, 6, 1).getTimezoneOffset()).toBe(240);
      expect(parseServerTime(text)?.getTime()).toBe(expected().getTime());
    });

    it('shows a date alone as that day', () => {
      expect(formatShortDate('2026-07-01')).toBe('Jul 1, 2026');
      expect(formatDateTime('2026-07-01')).toBe('Jul 1, 2026, 12:00 AM');
    });
  });

  it.each([
    [''],
    [null],
    [undefined],
    ['yesterday'],
    ['2026-13-45 25:00'],
    ['2026-02-30'],
    ['2026-07-01T24:61'],
    ['2026-07-01T14:30:00+2400'],
    ['2026-07-01Z'],
    ['July 1, 2026'],
    ['not a date'],
    [1751380200],
    [{ at: '2026-07-01' }],
  ])(
    '%j gives none',
    (text) => {
      expect(parseServerTime(text)).toBeNull();
    },
  );
});

describe('formatShortDate and formatDateTime', () => {
  const local = new Date(2026, 6, 1, 14, 30);
  it.each([
    ['2026-07-01 14:30:00.123456', local.toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' })],
    ['yesterday at noon', 'yesterday'],
    ['2026/07/01T10:00', '2026/07/01'],
    ['', ''],
    [null, ''],
  ])('short date of %j is %j', (text, expected) => {
    expect(formatShortDate(text)).toBe(expected);
  });

  it('shows a parsed server time in the local time zone (English, United States)', () => {
    expect(formatShortDate('2026-07-01 14:30:00')).toBe('Jul 1, 2026');
    expect(formatDateTime('2026-07-01 14:30:00.123456')).toBe('Jul 1, 2026, 2:30 PM');
  });

  it.each([
    ['yesterday at noon', 'yesterday at noon'],
    ['2026/07/01 10:00', '2026/07/01 10:00'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [1751380200, ''],
    [{}, ''],
  ])('date-time of unparsable %j stays %j', (text, expected) => {
    expect(formatDateTime(text)).toBe(expected);
  });
});

describe('shortModelName', () => {
  it.each([
    ['accounts/fireworks/models/gpt-oss-120b', 'gpt-oss-120b'],
    ['openai/gpt-oss-120b', 'gpt-oss-120b'],
    ['gpt-4o-mini', 'gpt-4o-mini'],
    ['vendor/', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%j gives %j', (model, expected) => {
    expect(shortModelName(model)).toBe(expected);
  });
});
