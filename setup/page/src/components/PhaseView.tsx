import { RotateCcw } from 'lucide-preact';
import { openBrell, openLink } from '../commands';
import { SUPPORT_URL } from '../site';
import type { Phase, PlacesReply } from '../types';
import { DriveChooser } from './DriveChooser';
import { InstallProgress } from './InstallProgress';
import { Headline, LeadText, PrimaryButton, ScreenBody, SecondaryButton, StatusLine } from './ui';

interface Props {
  phase: Phase;
  onInstall: () => void;
  shown: number | null;
  places: PlacesReply | null;
  where: string | null;
  onWhere: (where: string | null) => void;
}

const AMBER = '#ffb547';
const MINT = '#3ee6a8';
const PINK = '#ff6b81';

/** The left panel's screen for the current phase. */
export function PhaseView({ phase, onInstall, shown, places, where, onWhere }: Props) {
  switch (phase.kind) {
    case 'loading':
      return null;
    case 'welcome':
      return (
        <>
          <ScreenBody>
            <Headline second="Start with a chat.">Install Tovarine.</Headline>
            <LeadText>
              Setup installs Tovarine Brell. In the Brell you sign in, pick a local model and add
              apps like the IDE.
            </LeadText>
            <DriveChooser places={places} where={where} onWhere={onWhere} />
          </ScreenBody>
          <div class="bottom-row welcome-row">
            <PrimaryButton onClick={onInstall}>Install Tovarine</PrimaryButton>
            <p class="note">
              About 15 MB
              <br />
              No admin rights needed
            </p>
          </div>
        </>
      );
    case 'present': {
      const v = phase.version ? `${phase.version} ` : '';
      const dir = places?.brellDir;
      return (
        <>
          <ScreenBody>
            <Headline second="Open it or repair it.">Tovarine is already here.</Headline>
            <LeadText>
              {`Tovarine Brell ${v}is installed on this computer. Repair it if something feels off. Your apps, models and settings stay.`}
            </LeadText>
            {dir && (
              <p class="installed-in" title={dir}>
                {`Installed in ${dir}. To move apps and models to another drive, use Brell > Settings > Storage.`}
              </p>
            )}
          </ScreenBody>
          <div class="bottom-row pair-row">
            <PrimaryButton onClick={openBrell}>Open Tovarine Brell</PrimaryButton>
            <SecondaryButton onClick={onInstall}>
              <RotateCcw size={16} strokeWidth={2} />
              {' Repair'}
            </SecondaryButton>
          </div>
        </>
      );
    }
    case 'installing':
      return (
        <ScreenBody>
          <StatusLine color={AMBER} live word=" Installing" />
          <div class="after-status">
            <InstallProgress stage={phase.stage} shown={shown} />
          </div>
        </ScreenBody>
      );
    case 'done':
      return (
        <>
          <ScreenBody>
            <StatusLine color={MINT} word=" Installed" />
            <div class="after-status">
              <Headline second="Sign in and chat.">You’re all set.</Headline>
            </div>
            <LeadText>
              {`Tovarine Brell ${phase.version} is installed. You can find it later in the Start menu and the tray.`}
            </LeadText>
          </ScreenBody>
          <div class="bottom-row single-row">
            <PrimaryButton onClick={openBrell}>Open Tovarine Brell</PrimaryButton>
          </div>
        </>
      );
    case 'error':
      return (
        <>
          <ScreenBody>
            <StatusLine color={PINK} word=" Setup stopped" />
            <div class="after-status">
              <Headline>That didn’t work.</Headline>
            </div>
            <p class="error-box">{phase.message}</p>
            <LeadText>Nothing was installed. Check your internet connection and try again.</LeadText>
          </ScreenBody>
          <div class="bottom-row pair-row">
            <PrimaryButton onClick={onInstall}>Try again</PrimaryButton>
            <SecondaryButton onClick={() => openLink(SUPPORT_URL)}>Get help</SecondaryButton>
          </div>
        </>
      );
  }
}
