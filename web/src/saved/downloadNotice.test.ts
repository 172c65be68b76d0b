import { describe, expect, it } from 'vitest';
import { noticeFromReport, noticeHeadline } from './downloadNotice';

describe('noticeFromReport', () => {
  it.each([
    [{ url: 'u', fileName: 'ostrel-46.md' }, { downloadNotice: 'ostrel-46.md', downloadError: '' }],
    [{ url: 'u', fileName: 'ostrel-46 (1).md' }, { downloadNotice: 'ostrel-46 (1).md', downloadError: '' }],
    [{ url: 'u', error: 'Failed to create downloads folder: File exists' }, { downloadNotice: 'ostrel-46.md', downloadError: 'Failed to create downloads folder: File exists' }],
    [{ url: 'u' }, { downloadNotice: 'ostrel-46.md', downloadError: 'The download failed.' }],
    [{ url: 'u', fileName: '', error: '' }, { downloadNotice: 'ostrel-46.md', downloadError: 'The download failed.' }],
  ])('%j', (report, expected) => {
    expect(noticeFromReport(report, 'ostrel-46.md')).toEqual(expected);
  });
});

describe('noticeHeadline', () => {
  it('tells a saved file and one that was not saved apart', () => {
    expect(noticeHeadline({ downloadNotice: 'ostrel-46 (1).md', downloadError: '' })).toBe('✓ Saved as ostrel-46 (1).md');
    expect(noticeHeadline({ downloadNotice: 'ostrel-46.md', downloadError: 'x' })).toBe("✗ Couldn't save ostrel-46.md");
  });
});
