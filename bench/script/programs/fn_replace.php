<?php
$t = '';
for ($i = 1; $i <= 100000; $i++) { $t = preg_replace('/o/', '0', 'hello world'); }
echo $t;
