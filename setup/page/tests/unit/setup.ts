import { configure } from '@testing-library/preact';

// Screen changes wait for real animation frames, which a busy machine delivers late.
configure({ asyncUtilTimeout: 10_000 });
