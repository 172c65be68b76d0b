// The page tests wait for what they look for (findBy…, waitFor…) and end as
// soon as it is there; a timeout only bounds a test that has already failed.
// A busy machine needs more than the library's default second.
import { configure } from '@testing-library/preact';

configure({ asyncUtilTimeout: 10_000 });
