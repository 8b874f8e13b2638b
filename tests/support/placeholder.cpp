namespace brisko::testkit {}
