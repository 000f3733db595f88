import BillingScreen from './BillingScreen.jsx';

export default {
  paths: ['/billing'],
  title: 'Billing',
  sidebar: { label: 'Billing', icon: 'CreditCard' },
  component: BillingScreen,
};
