import RequestDetailScreen from './RequestDetailScreen.jsx';

export default {
  paths: ['/my-requests/:id'],
  title: null,
  sidebar: null,
  component: RequestDetailScreen,
};
