import { NewsPage } from '../news/NewsPage'

export default NewsPage
