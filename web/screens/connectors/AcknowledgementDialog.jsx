import { ShieldCheck, TriangleAlert } from 'lucide-react';
import { classList } from '../../ui/classList.js';
import { Modal } from '../../ui/primitives.jsx';
import { GHOST_BUTTON, PRIMARY_BUTTON } from './buttons.js';

// Asks the user to acknowledge what connecting a third party means, for the managed tier
// (TIER1) or the user's own account (TIER2). A click on the backdrop does nothing.
export default function AcknowledgementDialog({ isOpen, onClose, onAccept, connectorName, tier }) {
  if (!isOpen) return null;
  const managed = tier === 'TIER1';
  const box = 'py-grid-gap-sm px-grid-gap border rounded-button [&_ul]:mt-gap-xs [&_ul]:pl-[18px] [&_ul]:list-disc';
  return (
    <Modal
      open
      layout="divided"
      closeOnOverlayClick={false}
      label="Third-party connection"
      onClose={onClose}
      title={
        <div className={classList('flex items-center gap-gap-sm', managed ? 'text-info-strong' : 'text-danger')}>
          {managed ? <ShieldCheck size={20} aria-hidden="true" /> : <TriangleAlert size={20} aria-hidden="true" />}
          <span>Third-party connection</span>
        </div>
      }
      footer={
        <>
          <button type="button" className={GHOST_BUTTON} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className={PRIMARY_BUTTON} onClick={onAccept}>
            I understand &amp; connect
          </button>
        </>
      }
    >
      <p>
        You are about to connect QUILD to <strong>{connectorName}</strong>.
      </p>
      {managed ? (
        <div className={classList(box, 'bg-info-wash border-info-border text-badge-info-text')}>
          <div className="font-semibold">How this works</div>
          <ul>
            <li>QUILD provides and manages the credentials for {connectorName}.</li>
            <li>The credential is delivered securely to your device.</li>
            <li>Messages are sent directly from your device to {connectorName}.</li>
          </ul>
        </div>
      ) : (
        <div className={classList(box, 'bg-danger-tint border-danger-border text-badge-danger-text')}>
          <div className="font-semibold">You are responsible for this third party.</div>
          <ul>
            <li>{connectorName} is outside QUILD&apos;s control.</li>
            <li>QUILD does not guarantee their security, compliance, or data handling.</li>
            <li>You are responsible for any data transmitted to them.</li>
            <li>You have reviewed their terms.</li>
            <li>You may disconnect at any time.</li>
          </ul>
        </div>
      )}
      <div className={classList(box, 'bg-accent-tint border-violet-line text-violet-deep')}>
        <div className="font-semibold flex items-center gap-gap-xs">
          <ShieldCheck size={16} aria-hidden="true" />
          <span>QUILD&apos;s commitment</span>
        </div>
        {managed ? (
          <ul>
            <li>Your debtor data never reaches QUILD&apos;s cloud.</li>
            <li>Messages go directly from your device to {connectorName}.</li>
            <li>You may disconnect at any time.</li>
          </ul>
        ) : (
          <ul>
            <li>Your credential is stored locally on this device, encrypted at rest.</li>
            <li>The credential never reaches QUILD&apos;s cloud.</li>
            <li>QUILD cannot read your debtor data.</li>
          </ul>
        )}
      </div>
    </Modal>
  );
}
