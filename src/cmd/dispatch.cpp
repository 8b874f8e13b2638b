namespace brisko {}
