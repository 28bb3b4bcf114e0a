import { openLink, openNotices } from '../commands';
import { PRIVACY_URL, TERMS_URL } from '../site';

export function LegalFooter({ inert = false }: { inert?: boolean }) {
  return (
    <p class="legal" inert={inert}>
      By installing you agree to the{' '}
      <button type="button" class="link" onClick={() => openLink(TERMS_URL)}>
        Terms
      </button>{' '}
      and the{' '}
      <button type="button" class="link" onClick={() => openLink(PRIVACY_URL)}>
        Privacy Policy
      </button>
      .{' '}
      <button type="button" class="link" onClick={openNotices}>
        Open source licenses
      </button>
    </p>
  );
}
